// Decodes a text subtitle stream and encodes it again in the text format an
// output container holds (mov_text for MP4, WebVTT for WebM).
#pragma once

#include "ffmpegptr.h"

#include <functional>

class SubtitleConverter {
public:
    using PacketSink = std::function<void(AVPacket* packet)>;

    // Adds the converted stream to `output`. Throws MediaError if the
    // decoder or the encoder is missing or refuses.
    SubtitleConverter(const AVStream* source, AVFormatContext* output, AVCodecID codec);

    // Converts one packet; a packet that does not decode is left out.
    void Send(const AVPacket* packet, const PacketSink& sink);

private:
    const AVStream* m_source;
    AVStream* m_stream = nullptr;
    CodecContextPtr m_decoder;
    CodecContextPtr m_encoder;
    PacketPtr m_packet;
};
