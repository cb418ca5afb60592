// Demuxes a media file and decodes its first video stream; packets of the
// other streams are handed to the caller as they are read.
#pragma once

#include "ffmpegptr.h"

#include <functional>
#include <string>

class MediaReader {
public:
    // Throws MediaError if the file cannot be opened, has no video stream or
    // no decoder for it.
    explicit MediaReader(const std::string& path);

    const AVFormatContext* Format() const { return m_format.get(); }
    const AVStream* VideoStream() const { return m_format->streams[m_videoIndex]; }
    const AVCodecContext* Decoder() const { return m_decoder.get(); }
    AVRational FrameRate() const;
    // The number of frames the container announces or its duration implies;
    // 0 if unknown.
    int64_t ExpectedFrames() const;

    using PacketSink = std::function<void(AVPacket* packet)>;
    // Decodes the next video frame into `frame`; false at the end of the
    // stream. Packets of other streams read on the way go to `otherPackets`.
    // Throws MediaError on a read or decode error.
    // A file cut short ends the stream after its last frame that decodes;
    // then EndNote() says where and why (the demuxer's reason rather than
    // the decoder's, which only saw the damaged packet), or which damaged
    // packet was left out; empty otherwise.
    bool NextFrame(AVFrame* frame, const PacketSink& otherPackets);
    std::string EndNote() const;

private:
    bool FeedDecoder(const PacketSink& otherPackets);
    void NoteDamage(int status);

    std::string m_path;
    InputFormatPtr m_format;
    CodecContextPtr m_decoder;
    PacketPtr m_packet;
    int m_videoIndex = -1;
    bool m_flushing = false;
    int64_t m_decodedFrames = 0;
    int64_t m_lastPts = AV_NOPTS_VALUE;
    bool m_corruptSeen = false;  // a packet the demuxer flagged damaged
    int64_t m_packetsAfterCorrupt = 0;  // video packets read after the first such
    std::string m_readEndReason;    // why the file could not be read to its end
    std::string m_decodeEndReason;  // why a damaged packet did not decode
    int64_t m_framesAtDamage = 0;   // frames decoded before it
};
