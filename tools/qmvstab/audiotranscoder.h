// Decodes one audio stream of the input and encodes it again for an output
// container that cannot hold its codec (PCM into MP4, for one): resampled to
// what the encoder takes, cut into the encoder's frame size, time stamps
// counted in samples from the stream's first one.
#pragma once

#include "ffmpegptr.h"

#include <functional>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

class AudioTranscoder {
public:
    using PacketSink = std::function<void(AVPacket* packet)>;

    // Adds the encoded stream to `output`. Throws MediaError if the decoder
    // or the encoder is missing or refuses.
    AudioTranscoder(const AVStream* source, AVFormatContext* output, AVCodecID codec);

    // Decodes a packet of the source stream; encoded packets go to `sink`,
    // already in the output stream's time base.
    void Send(const AVPacket* packet, const PacketSink& sink);
    // Flushes the decoder, the resampler and the encoder.
    void Finish(const PacketSink& sink);

    const char* EncoderName() const { return m_encoder->codec->name; }

private:
    void OpenDecoder(const AVStream* source);
    void OpenEncoder(const AVCodec* codec, bool globalHeader);
    void Convert(const AVFrame* decoded);
    void ReceiveDecoded(const PacketSink& sink);
    void EncodeQueued(const PacketSink& sink, bool last);
    void ReceiveEncoded(const PacketSink& sink);

    const AVStream* m_source;
    AVStream* m_stream = nullptr;
    CodecContextPtr m_decoder;
    CodecContextPtr m_encoder;
    std::unique_ptr<SwrContext, SwrDeleter> m_resampler;
    std::unique_ptr<AVAudioFifo, AudioFifoDeleter> m_fifo;
    FramePtr m_decoded;
    FramePtr m_encodeFrame;
    PacketPtr m_packet;
    int64_t m_nextPts = AV_NOPTS_VALUE;  // in 1 / the encoder's sample rate
};
