// Demuxes a media file and decodes its first video stream; packets of the
// other streams are handed to the caller as they are read.
#pragma once

#include "deinterlacer.h"
#include "ffmpegptr.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Time stamps that jump in a container made to carry such jumps (MPEG-TS
    // files joined with `cat`) are moved back onto one time line for every
    // stream, as the ffmpeg program does. A video packet or frame that does
    // not decode is left out and counted, as ffmpeg does; a file cut short
    // ends the stream after its last frame that decodes. Throws MediaError on
    // a read error before the first frame.
    // Interlaced input is deinterlaced with bwdif from its first frame
    // marked interlaced on; DeinterlaceNote() then says so.
    bool NextFrame(AVFrame* frame, const PacketSink& otherPackets);
    std::string DeinterlaceNote() const;
    // Once the stream has ended: throws MediaError if nothing decoded or more
    // than two thirds of the frames did not (ffmpeg's own limit).
    void CheckDecodeErrors() const;
    // Once the stream has ended: where and why the input ended early (the
    // demuxer's reason rather than the decoder's, which only saw the damaged
    // packet) and how many frames were left out; empty if neither.
    std::string EndNote() const;

private:
    bool NextDecoded(AVFrame* frame, const PacketSink& otherPackets);
    bool FeedDecoder(const PacketSink& otherPackets);
    void NoteUndecodable(int status);
    void RepairTimeStamps(AVPacket* packet);
    bool Overlaps(const AVPacket* packet);

    std::string m_path;
    InputFormatPtr m_format;
    CodecContextPtr m_decoder;
    PacketPtr m_packet;
    int m_videoIndex = -1;
    bool m_flushing = false;
    int64_t m_decodedFrames = 0;
    std::unique_ptr<Deinterlacer> m_deinterlacer;  // for interlaced input
    int64_t m_deinterlacedFrom = 0;                // the first frame marked interlaced
    bool m_decodingEnded = false;
    int64_t m_lastPts = AV_NOPTS_VALUE;
    bool m_corruptSeen = false;  // a packet the demuxer flagged damaged
    int64_t m_packetsAfterCorrupt = 0;  // video packets read after the first such
    std::string m_readEndReason;    // why the file could not be read to its end
    int64_t m_undecodable = 0;      // video packets or frames that did not decode
    std::string m_undecodableReason;  // the first one's
    int64_t m_framesAtUndecodable = 0;  // frames decoded before it
    // Time-stamp repair, in AV_TIME_BASE units: the shift added to every
    // packet, and per stream where its next packet's dts is expected.
    int64_t m_timeShift = 0;
    std::vector<int64_t> m_nextDts;
    std::vector<int64_t> m_lastDts;
    std::vector<int64_t> m_lastTicks;  // the last dts handed out, in the stream's time base
};
