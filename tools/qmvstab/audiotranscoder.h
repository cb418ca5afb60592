// Decodes one audio stream of the input and encodes it again for an output
// container that cannot hold its codec (PCM into MP4, for one). libavfilter
// does the conversion: `aresample` with `async` keeps the samples on the
// input's time line (gaps filled with silence, overlaps trimmed, as the
// ffmpeg program's `aresample=async=1`), `aformat` gives the encoder's sample
// format and channel layout, and `asetnsamples` its frame size. A change of
// sample rate, format or channel count mid-stream (a broadcast switching
// between 5.1 and stereo) rebuilds the conversion where the old one ended.
#pragma once

#include "ffmpegptr.h"

#include <functional>
#include <memory>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/channel_layout.h>
}

struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

class AudioTranscoder {
public:
    using PacketSink = std::function<void(AVPacket* packet)>;

    // Adds the encoded stream to `output`. Throws MediaError if the decoder
    // or the encoder is missing or refuses.
    AudioTranscoder(const AVStream* source, AVFormatContext* output, AVCodecID codec);
    ~AudioTranscoder() { av_channel_layout_uninit(&m_shape.layout); }
    AudioTranscoder(const AudioTranscoder&) = delete;
    AudioTranscoder& operator=(const AudioTranscoder&) = delete;

    // Decodes a packet of the source stream; encoded packets go to `sink`,
    // already in the output stream's time base.
    void Send(const AVPacket* packet, const PacketSink& sink);
    // Flushes the decoder, the filters and the encoder.
    void Finish(const PacketSink& sink);

    const char* EncoderName() const { return m_encoder->codec->name; }

private:
    // One filter graph from a buffer source to a buffer sink.
    struct Graph {
        FilterGraphPtr graph;
        AVFilterContext* source = nullptr;
        AVFilterContext* sink = nullptr;
    };
    // What the conversion graph was built for.
    struct InputShape {
        int sampleRate = 0;
        int format = -1;
        AVChannelLayout layout = {};
    };

    void OpenDecoder(const AVStream* source);
    void OpenEncoder(const AVCodec* codec, bool globalHeader);
    void BuildFraming();
    void Filter(AVFrame* decoded, const PacketSink& sink);
    bool ShapeChanged(const AVFrame* frame) const;
    void BuildConversion(const AVFrame* first);
    void FlushConversion(const PacketSink& sink);
    void PullConverted(const PacketSink& sink);
    void PullFramed(const PacketSink& sink);
    void ReceiveDecoded(const PacketSink& sink);
    void Encode(AVFrame* frame, const PacketSink& sink);
    void ReceiveEncoded(const PacketSink& sink);
    std::string StreamText() const;

    const AVStream* m_source;
    AVStream* m_stream = nullptr;
    CodecContextPtr m_decoder;
    CodecContextPtr m_encoder;
    Graph m_conversion;  // decoded frames -> the encoder's rate, format and layout; rebuilt on a change
    Graph m_framing;     // -> the encoder's frame size; one for the whole stream
    InputShape m_shape;
    FramePtr m_decoded;
    FramePtr m_filtered;
    PacketPtr m_packet;
    int64_t m_nextInputPts = AV_NOPTS_VALUE;  // in the source's time base: where a frame without one goes
    int64_t m_convertedEnd = AV_NOPTS_VALUE;  // in 1 / the encoder's rate: where the converted samples end
};
