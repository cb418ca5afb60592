/*
 * Pushes audio through a chain of decoder, conversion graph, framing graph and encoder, and hands
 * the resulting packets to a sink. Each stage passes on what it has ready before it returns to the
 * one before, so a call to Send may yield no packet or several. The constructor sets up both
 * codecs and the framing graph; the conversion graph waits for the first decoded frame, whose real
 * format it needs. Finish flushes the stages in the same order and comes once, after the last
 * Send. The frames and the packet are members reused on each pass, so a stage must be done with
 * them before the next fills them.
 */
#include "audiotranscoder.h"

#include "ffmpeglog.h"
#include "mediaerror.h"
#include "stopsignal.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

#include <string>
#include <utility>
#include <vector>

namespace {

// The source rate where the encoder takes it, else its highest rate.
int ChooseSampleRate(const AVCodec* codec, int source) {
    // No list means the encoder states no restriction. Otherwise the list ends with a 0: for a
    // 44100 source and the rates 48000, 24000 and 16000 there is no match, and 48000 is chosen.
    if (!codec->supported_samplerates) return source;
    int best = 0;
    for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
        if (*rate == source) return source;
        best = std::max(best, *rate);
    }
    return best;
}

// The list ends with an entry of zero channels. Only a comparison result of 0 means equal; a
// negative one is an error and counts as no match.
bool TakesLayout(const AVCodec* codec, const AVChannelLayout& layout) {
    if (!codec->ch_layouts) return true;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l)
        if (av_channel_layout_compare(l, &layout) == 0) return true;
    return false;
}

// The text ends up in filter arguments as well as messages. The fallback, such as 6c, is a form
// libavutil also parses, as the default layout for that many channels.
std::string LayoutName(const AVChannelLayout& layout) {
    char name[128] = "";
    if (av_channel_layout_describe(&layout, name, sizeof(name)) < 0) return std::to_string(layout.nb_channels) + "c";
    return name;
}

// A layout that names only a channel count gets the usual one for it, so
// that frames and filters agree on it.
void GiveOrder(AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
    // Saved first, because uninit clears the layout along with its count.
    const int channels = layout.nb_channels;
    av_channel_layout_uninit(&layout);
    av_channel_layout_default(&layout, channels);
}

std::string Rational(AVRational q) { return std::to_string(q.num) + "/" + std::to_string(q.den); }

}  // namespace

// The order matters: the encoder's settings derive from the opened decoder, and the framing needs
// the frame size that is known only once the encoder is open. The source stream is kept as a plain
// pointer, so it must outlive this object.
AudioTranscoder::AudioTranscoder(const AVStream* source, AVFormatContext* output, AVCodecID codecId)
    : m_source(source), m_decoded(av_frame_alloc()), m_filtered(av_frame_alloc()), m_packet(av_packet_alloc()) {
    if (!m_decoded || !m_filtered || !m_packet) throw MediaError("out of memory");
    OpenDecoder(source);
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) throw MediaError(std::string("no audio encoder for ") + avcodec_get_name(codecId));
    m_stream = avformat_new_stream(output, nullptr);
    if (!m_stream) throw MediaError("out of memory");
    OpenEncoder(codec, (output->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    // Copied after the encoder was opened, since opening it fills in parameters such as the
    // extradata that the container's header needs.
    if (avcodec_parameters_from_context(m_stream->codecpar, m_encoder.get()) < 0) throw MediaError("out of memory");
    // Only a request: the muxer may choose another time base when it writes the header, which is
    // why ReceiveEncoded rescales to the stream's value at that moment.
    m_stream->time_base = m_encoder->time_base;
    m_stream->disposition = source->disposition;
    CopyDictionary(&m_stream->metadata, source->metadata);
    BuildFraming();
}

std::string AudioTranscoder::StreamText() const { return "audio stream " + std::to_string(m_source->index); }

void AudioTranscoder::OpenDecoder(const AVStream* source) {
    const AVCodec* codec = avcodec_find_decoder(source->codecpar->codec_id);
    if (!codec)
        throw MediaError("no decoder for " + StreamText() + " (codec " + avcodec_get_name(source->codecpar->codec_id) +
                         ")");
    m_decoder.reset(avcodec_alloc_context3(codec));
    if (!m_decoder) throw MediaError("out of memory");
    if (avcodec_parameters_to_context(m_decoder.get(), source->codecpar) < 0) throw MediaError("out of memory");
    // Tells the decoder the unit of the packets' time stamps, which the packets are sent with
    // unchanged.
    m_decoder->pkt_timebase = source->time_base;
    // Done before OpenEncoder looks at the layout, so that the encoder is matched against a named
    // layout and not a bare count.
    GiveOrder(m_decoder->ch_layout);
    const int status = avcodec_open2(m_decoder.get(), codec, nullptr);
    if (status < 0)
        throw MediaError(WithFfmpegReason("cannot open the decoder of " + StreamText() + ": " + AvErrorText(status)));
}

void AudioTranscoder::OpenEncoder(const AVCodec* codec, bool globalHeader) {
    m_encoder.reset(avcodec_alloc_context3(codec));
    if (!m_encoder) throw MediaError("out of memory");
    AVCodecContext* e = m_encoder.get();
    // The encoder's first listed format is taken whatever the source has; the conversion graph's
    // aformat step bridges the difference.
    e->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : m_decoder->sample_fmt;
    e->sample_rate = ChooseSampleRate(codec, m_decoder->sample_rate);
    if (TakesLayout(codec, m_decoder->ch_layout)) {
        if (av_channel_layout_copy(&e->ch_layout, &m_decoder->ch_layout) < 0) throw MediaError("out of memory");
    } else {
        // A layout the encoder does not list becomes stereo, and the conversion graph mixes the
        // channels to it.
        av_channel_layout_default(&e->ch_layout, 2);
    }
    // One tick is one sample, so a time stamp in this unit is also a sample count, which
    // m_convertedEnd relies on.
    e->time_base = AVRational{1, e->sample_rate};
    // Such containers store the codec's headers once, apart from the packets; the flag takes
    // effect only if set before the encoder is opened.
    if (globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The layout and the rate both, since either may be what the encoder
    // refuses (libopus takes no 5.1(side)); named before a failed open clears them.
    const std::string asked = LayoutName(e->ch_layout) + " audio at " + std::to_string(e->sample_rate) + " Hz";
    ClearFfmpegError();
    const int status = avcodec_open2(e, codec, nullptr);
    if (status < 0)
        throw MediaError(WithFfmpegReason(std::string("audio encoder ") + codec->name + " refuses " + asked + ": " +
                                          AvErrorText(status)));
}

namespace {

// Filters created in `graph` and linked one after another: first the
// source, last the sink.
std::pair<AVFilterContext*, AVFilterContext*> Chain(AVFilterGraph* graph,
                                                    const std::vector<std::pair<const char*, std::string>>& filters) {
    graph->nb_threads = 1;  // no audio filter here splits its work
    AVFilterContext* first = nullptr;
    AVFilterContext* previous = nullptr;
    for (const auto& [name, args] : filters) {
        AVFilterContext* filter = nullptr;
        // The graph owns the filter from here on, so a later throw leaks nothing as long as the
        // caller holds the graph. The returned pointers are valid for just as long.
        if (avfilter_graph_create_filter(&filter, avfilter_get_by_name(name), nullptr,
                                         args.empty() ? nullptr : args.c_str(), nullptr, graph) < 0)
            throw MediaError(WithFfmpegReason(std::string("cannot set up the audio filter ") + name));
        if (previous && avfilter_link(previous, 0, filter, 0) < 0) throw MediaError("out of memory");
        if (!first) first = filter;
        previous = filter;
    }
    // Formats are negotiated across the links here, so every filter has to be created and linked
    // by now.
    if (avfilter_graph_config(graph, nullptr) < 0) throw MediaError(WithFfmpegReason("cannot set up the audio filters"));
    return {first, previous};
}

// Gives, for example, time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=stereo.
std::string SourceArgs(AVRational timeBase, int rate, int format, const AVChannelLayout& layout) {
    return "time_base=" + Rational(timeBase) + ":sample_rate=" + std::to_string(rate) +
           ":sample_fmt=" + av_get_sample_fmt_name(static_cast<AVSampleFormat>(format)) +
           ":channel_layout=" + LayoutName(layout);
}

}  // namespace

// The encoder's frame size, taken from a queue that spans every conversion
// graph, so that a rebuild leaves no short frame mid-stream.
void AudioTranscoder::BuildFraming() {
    const AVCodecContext* e = m_encoder.get();
    m_framing.graph.reset(avfilter_graph_alloc());
    if (!m_framing.graph) throw MediaError("out of memory");
    // A frame size of 0 means the encoder takes any number of samples, and anull passes the frames
    // through. Otherwise p=0 leaves the last frame short instead of padding it with silence.
    const std::string framing =
        e->frame_size > 0 ? "n=" + std::to_string(e->frame_size) + ":p=0" : std::string();
    std::tie(m_framing.source, m_framing.sink) =
        Chain(m_framing.graph.get(), {{"abuffer", SourceArgs(e->time_base, e->sample_rate, e->sample_fmt, e->ch_layout)},
                                      {e->frame_size > 0 ? "asetnsamples" : "anull", framing},
                                      {"abuffersink", ""}});
}

// Resampled onto the time line from where the samples so far end (or from
// the first frame's time): gaps become silence, overlaps are cut.
void AudioTranscoder::BuildConversion(const AVFrame* first) {
    const AVCodecContext* e = m_encoder.get();
    // The start is given in samples at the input rate. If the converted samples end at 96000 in
    // 1/48000 and the new input runs at 44100 Hz, it is 88200, the same two seconds.
    const int64_t firstPts = m_convertedEnd != AV_NOPTS_VALUE
                                 ? av_rescale_q(m_convertedEnd, e->time_base, AVRational{1, first->sample_rate})
                                 : av_rescale_q(first->pts, m_source->time_base, AVRational{1, first->sample_rate});
    m_conversion = Graph{};
    m_conversion.graph.reset(avfilter_graph_alloc());
    if (!m_conversion.graph) throw MediaError("out of memory");
    const std::string resample =
        std::to_string(e->sample_rate) + ":async=1:first_pts=" + std::to_string(firstPts);
    const std::string format = std::string("sample_fmts=") + av_get_sample_fmt_name(e->sample_fmt) +
                               ":sample_rates=" + std::to_string(e->sample_rate) +
                               ":channel_layouts=" + LayoutName(e->ch_layout);
    std::tie(m_conversion.source, m_conversion.sink) = Chain(
        m_conversion.graph.get(),
        {{"abuffer", SourceArgs(m_source->time_base, first->sample_rate, first->format, first->ch_layout)},
         {"aresample", resample},
         {"aformat", format},
         {"abuffersink", ""}});
    // Remembers what this graph accepts, for ShapeChanged to compare later frames with.
    m_shape.sampleRate = first->sample_rate;
    m_shape.format = first->format;
    av_channel_layout_uninit(&m_shape.layout);
    if (av_channel_layout_copy(&m_shape.layout, &first->ch_layout) < 0) throw MediaError("out of memory");
}

// A failed comparison of layouts is nonzero too and counts as a change, which costs a rebuild but
// keeps a mismatched frame out of the graph.
bool AudioTranscoder::ShapeChanged(const AVFrame* frame) const {
    return frame->sample_rate != m_shape.sampleRate || frame->format != m_shape.format ||
           av_channel_layout_compare(&frame->ch_layout, &m_shape.layout) != 0;
}

void AudioTranscoder::Send(const AVPacket* packet, const PacketSink& sink) {
    // A damaged audio packet is left out, as a player would skip it; the
    // resampler fills its time with silence, and the video goes on.
    if (avcodec_send_packet(m_decoder.get(), packet) < 0) return;
    ReceiveDecoded(sink);
}

void AudioTranscoder::ReceiveDecoded(const PacketSink& sink) {
    for (;;) {
        const int status = avcodec_receive_frame(m_decoder.get(), m_decoded.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) return;  // a frame that does not decode is skipped, as above
        Filter(m_decoded.get(), sink);
        av_frame_unref(m_decoded.get());
    }
}

// A decoded frame with its time (or, without one, the time where the last
// ended) into the conversion, rebuilt first if the frame's shape changed.
void AudioTranscoder::Filter(AVFrame* decoded, const PacketSink& sink) {
    // Comes before the shape test, so that a frame naming only its channel count compares equal to
    // one with the usual layout.
    GiveOrder(decoded->ch_layout);
    decoded->pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp : m_nextInputPts;
    // Reached only when no time is known yet at all, so the stream then starts at 0.
    if (decoded->pts == AV_NOPTS_VALUE) decoded->pts = 0;
    // Worked out before the frame goes to the graph, which takes over its data and resets it. For
    // 1024 samples at 48000 Hz and a time base of 1/90000 this adds 1920.
    m_nextInputPts =
        decoded->pts + av_rescale_q(decoded->nb_samples, AVRational{1, decoded->sample_rate}, m_source->time_base);
    // The flush runs the old graph dry, which settles m_convertedEnd, and clears m_conversion; the
    // next line then builds a graph that starts where the old one ended.
    if (m_conversion.graph && ShapeChanged(decoded)) FlushConversion(sink);
    if (!m_conversion.graph) BuildConversion(decoded);
    if (av_buffersrc_add_frame(m_conversion.source, decoded) < 0)
        throw MediaError(WithFfmpegReason("cannot convert the audio of " + StreamText()));
    PullConverted(sink);
}

// Ends the conversion graph: what it still holds goes on to the framing.
void AudioTranscoder::FlushConversion(const PacketSink& sink) {
    // Finish calls this unconditionally, and there is no graph if no frame was ever decoded.
    if (!m_conversion.graph) return;
    // A null frame marks the end of the input, on which the resampler releases the samples it was
    // holding back.
    if (av_buffersrc_add_frame(m_conversion.source, nullptr) < 0)
        throw MediaError("cannot convert the audio of " + StreamText());
    PullConverted(sink);
    m_conversion = Graph{};
}

void AudioTranscoder::PullConverted(const PacketSink& sink) {
    for (;;) {
        const int status = av_buffersink_get_frame(m_conversion.sink, m_filtered.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) throw MediaError(WithFfmpegReason("cannot convert the audio of " + StreamText()));
        // Read before the frame is handed on: the framing graph takes its data, and PullFramed
        // then reuses the same m_filtered.
        m_convertedEnd = m_filtered->pts + m_filtered->nb_samples;
        if (av_buffersrc_add_frame(m_framing.source, m_filtered.get()) < 0)
            throw MediaError(WithFfmpegReason("cannot convert the audio of " + StreamText()));
        PullFramed(sink);
    }
}

// Nothing comes out until a full frame has gathered. With a frame size of 1024, a first input of
// 1152 samples gives one frame and leaves 128 queued for the next.
void AudioTranscoder::PullFramed(const PacketSink& sink) {
    for (;;) {
        const int status = av_buffersink_get_frame(m_framing.sink, m_filtered.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) throw MediaError(WithFfmpegReason("cannot convert the audio of " + StreamText()));
        Encode(m_filtered.get(), sink);
        av_frame_unref(m_filtered.get());
    }
}

// Collecting the packets after each frame keeps room in the encoder, so the next send is not
// turned away for lack of it.
void AudioTranscoder::Encode(AVFrame* frame, const PacketSink& sink) {
    const int status = avcodec_send_frame(m_encoder.get(), frame);
    if (status < 0)
        throw MediaError(WithFfmpegReason("cannot encode the audio of " + StreamText() + ": " + AvErrorText(status)));
    ReceiveEncoded(sink);
}

void AudioTranscoder::ReceiveEncoded(const PacketSink& sink) {
    for (;;) {
        const int status = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0)
            throw MediaError(WithFfmpegReason("cannot encode the audio of " + StreamText() + ": " + AvErrorText(status)));
        ThrowIfStopRequested();
        // The encoder counts in samples and the container perhaps in milliseconds: 48000 at
        // 1/48000 becomes 1000 at 1/1000.
        av_packet_rescale_ts(m_packet.get(), m_encoder->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        // The packet is lent for the duration of the call; it is emptied right after, so the sink
        // must have written, moved or referenced it by the time it returns.
        sink(m_packet.get());
        av_packet_unref(m_packet.get());
    }
}

// Goes from the front of the chain to its end, because flushing a stage can still produce input
// for the next one. Afterwards the stages have seen their end of stream and accept no more audio.
void AudioTranscoder::Finish(const PacketSink& sink) {
    if (avcodec_send_packet(m_decoder.get(), nullptr) == 0) ReceiveDecoded(sink);
    FlushConversion(sink);
    if (av_buffersrc_add_frame(m_framing.source, nullptr) < 0)
        throw MediaError("cannot finish the audio of " + StreamText());
    // Brings out the final frame, which may be shorter than the encoder's frame size.
    PullFramed(sink);
    const int status = avcodec_send_frame(m_encoder.get(), nullptr);
    // End of file here means the encoder was flushed already, so it is not treated as an error.
    if (status < 0 && status != AVERROR_EOF)
        throw MediaError("cannot finish the audio of " + StreamText() + ": " + AvErrorText(status));
    ReceiveEncoded(sink);
}
