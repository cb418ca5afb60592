#include "audiotranscoder.h"

#include "ffmpeglog.h"
#include "mediaerror.h"
#include "stopsignal.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <string>

namespace {

// The source rate where the encoder takes it, else its highest rate.
int ChooseSampleRate(const AVCodec* codec, int source) {
    if (!codec->supported_samplerates) return source;
    int best = 0;
    for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
        if (*rate == source) return source;
        best = std::max(best, *rate);
    }
    return best;
}

bool TakesLayout(const AVCodec* codec, const AVChannelLayout& layout) {
    if (!codec->ch_layouts) return true;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l)
        if (av_channel_layout_compare(l, &layout) == 0) return true;
    return false;
}

}  // namespace

AudioTranscoder::AudioTranscoder(const AVStream* source, AVFormatContext* output, AVCodecID codecId)
    : m_source(source), m_decoded(av_frame_alloc()), m_encodeFrame(av_frame_alloc()), m_packet(av_packet_alloc()) {
    if (!m_decoded || !m_encodeFrame || !m_packet) throw MediaError("out of memory");
    OpenDecoder(source);
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) throw MediaError(std::string("no audio encoder for ") + avcodec_get_name(codecId));
    m_stream = avformat_new_stream(output, nullptr);
    if (!m_stream) throw MediaError("out of memory");
    OpenEncoder(codec, (output->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    if (avcodec_parameters_from_context(m_stream->codecpar, m_encoder.get()) < 0) throw MediaError("out of memory");
    m_stream->time_base = m_encoder->time_base;
    m_stream->disposition = source->disposition;
    CopyDictionary(&m_stream->metadata, source->metadata);
}

void AudioTranscoder::OpenDecoder(const AVStream* source) {
    const AVCodec* codec = avcodec_find_decoder(source->codecpar->codec_id);
    if (!codec)
        throw MediaError("no decoder for audio stream " + std::to_string(source->index) + " (codec " +
                         avcodec_get_name(source->codecpar->codec_id) + ")");
    m_decoder.reset(avcodec_alloc_context3(codec));
    if (!m_decoder) throw MediaError("out of memory");
    if (avcodec_parameters_to_context(m_decoder.get(), source->codecpar) < 0) throw MediaError("out of memory");
    m_decoder->pkt_timebase = source->time_base;
    if (m_decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&m_decoder->ch_layout, m_decoder->ch_layout.nb_channels);
    const int status = avcodec_open2(m_decoder.get(), codec, nullptr);
    if (status < 0)
        throw MediaError(WithFfmpegReason("cannot open the decoder of audio stream " + std::to_string(source->index) +
                                          ": " + AvErrorText(status)));
}

void AudioTranscoder::OpenEncoder(const AVCodec* codec, bool globalHeader) {
    m_encoder.reset(avcodec_alloc_context3(codec));
    if (!m_encoder) throw MediaError("out of memory");
    AVCodecContext* e = m_encoder.get();
    e->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : m_decoder->sample_fmt;
    e->sample_rate = ChooseSampleRate(codec, m_decoder->sample_rate);
    if (TakesLayout(codec, m_decoder->ch_layout)) {
        if (av_channel_layout_copy(&e->ch_layout, &m_decoder->ch_layout) < 0) throw MediaError("out of memory");
    } else {
        av_channel_layout_default(&e->ch_layout, 2);
    }
    e->time_base = AVRational{1, e->sample_rate};
    if (globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int status = avcodec_open2(e, codec, nullptr);
    if (status < 0)
        throw MediaError(WithFfmpegReason(std::string("audio encoder ") + codec->name + " refuses " +
                                          std::to_string(e->sample_rate) + " Hz: " + AvErrorText(status)));
    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &e->ch_layout, e->sample_fmt, e->sample_rate, &m_decoder->ch_layout,
                            m_decoder->sample_fmt, m_decoder->sample_rate, 0, nullptr) < 0)
        throw MediaError("cannot convert the audio of stream " + std::to_string(m_source->index));
    m_resampler.reset(resampler);
    if (swr_init(resampler) < 0) throw MediaError("cannot convert the audio of stream " + std::to_string(m_source->index));
    m_fifo.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096));
    if (!m_fifo) throw MediaError("out of memory");
}

void AudioTranscoder::Send(const AVPacket* packet, const PacketSink& sink) {
    // A damaged audio packet is left out, as a player would skip it; the
    // video goes on.
    if (avcodec_send_packet(m_decoder.get(), packet) < 0) return;
    ReceiveDecoded(sink);
}

void AudioTranscoder::ReceiveDecoded(const PacketSink& sink) {
    for (;;) {
        const int status = avcodec_receive_frame(m_decoder.get(), m_decoded.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) return;  // a frame that does not decode is skipped, as above
        if (m_nextPts == AV_NOPTS_VALUE) {
            const int64_t pts = m_decoded->best_effort_timestamp;
            m_nextPts = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, m_source->time_base, m_encoder->time_base);
        }
        Convert(m_decoded.get());
        av_frame_unref(m_decoded.get());
        EncodeQueued(sink, false);
    }
}

// Resamples `decoded` (or, for nullptr, what the resampler still holds) into the queue.
void AudioTranscoder::Convert(const AVFrame* decoded) {
    const int inSamples = decoded ? decoded->nb_samples : 0;
    const int room = swr_get_out_samples(m_resampler.get(), inSamples);
    if (room < 0) throw MediaError("cannot convert the audio of stream " + std::to_string(m_source->index));
    if (room == 0) return;
    uint8_t** buffer = nullptr;
    if (av_samples_alloc_array_and_samples(&buffer, nullptr, m_encoder->ch_layout.nb_channels, room,
                                           m_encoder->sample_fmt, 0) < 0)
        throw MediaError("out of memory");
    const int converted = swr_convert(m_resampler.get(), buffer, room,
                                      decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr,
                                      inSamples);
    const int queued = converted > 0 ? av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(buffer), converted) : 0;
    av_freep(&buffer[0]);
    av_freep(&buffer);
    if (converted < 0 || queued < converted)
        throw MediaError("cannot convert the audio of stream " + std::to_string(m_source->index));
}

// Encodes every whole encoder frame in the queue; with `last`, the rest too.
void AudioTranscoder::EncodeQueued(const PacketSink& sink, bool last) {
    const int frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 1024;
    while (av_audio_fifo_size(m_fifo.get()) >= frameSize || (last && av_audio_fifo_size(m_fifo.get()) > 0)) {
        const int samples = std::min(frameSize, av_audio_fifo_size(m_fifo.get()));
        AVFrame* frame = m_encodeFrame.get();
        av_frame_unref(frame);
        frame->nb_samples = samples;
        frame->format = m_encoder->sample_fmt;
        frame->sample_rate = m_encoder->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &m_encoder->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
            throw MediaError("out of memory");
        if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->data), samples) < samples)
            throw MediaError("cannot convert the audio of stream " + std::to_string(m_source->index));
        frame->pts = m_nextPts;
        m_nextPts += samples;
        const int status = avcodec_send_frame(m_encoder.get(), frame);
        if (status < 0)
            throw MediaError(WithFfmpegReason("cannot encode the audio of stream " + std::to_string(m_source->index) +
                                              ": " + AvErrorText(status)));
        ReceiveEncoded(sink);
    }
}

void AudioTranscoder::ReceiveEncoded(const PacketSink& sink) {
    for (;;) {
        const int status = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0)
            throw MediaError(WithFfmpegReason("cannot encode the audio of stream " + std::to_string(m_source->index) +
                                              ": " + AvErrorText(status)));
        ThrowIfStopRequested();
        av_packet_rescale_ts(m_packet.get(), m_encoder->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        sink(m_packet.get());
        av_packet_unref(m_packet.get());
    }
}

void AudioTranscoder::Finish(const PacketSink& sink) {
    if (avcodec_send_packet(m_decoder.get(), nullptr) == 0) ReceiveDecoded(sink);
    if (m_nextPts == AV_NOPTS_VALUE) m_nextPts = 0;
    Convert(nullptr);
    EncodeQueued(sink, true);
    const int status = avcodec_send_frame(m_encoder.get(), nullptr);
    if (status < 0 && status != AVERROR_EOF)
        throw MediaError("cannot finish the audio of stream " + std::to_string(m_source->index) + ": " +
                         AvErrorText(status));
    ReceiveEncoded(sink);
}
