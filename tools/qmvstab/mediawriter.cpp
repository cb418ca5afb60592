#include "mediawriter.h"

#include "ffmpeglog.h"
#include "mediaerror.h"
#include "pathcheck.h"
#include "stopsignal.h"
#include "streamplan.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

OutputFormatPtr AllocateOutput(const std::string& path, const std::string& name) {
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, name.empty() ? nullptr : name.c_str(), path.c_str());
    if (!format && !name.empty()) throw UsageError("unknown container '" + name + "' for --format");
    if (!format) throw MediaError("cannot tell the container of '" + path + "' from its extension (or give --format)");
    return OutputFormatPtr(format);
}

// The URL the muxer opens for a staged name: standard output for "-", the
// file protocol named outright otherwise (a colon in a file name is no
// protocol).
std::string OutputUrl(const std::string& staging) {
    if (staging == "-") return "pipe:1";
    if (staging.rfind("pipe:", 0) == 0) return staging;
    return "file:" + staging;
}

// The encoder --codec names, else the one for the container's choice.
const AVCodec* FindVideoEncoder(const std::string& name, const AVOutputFormat* container, const std::string& path) {
    if (!name.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("video encoder '" + name + "' is not available");
        return codec;
    }
    const AVCodecID id = DefaultVideoCodec(container, path);
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec)
        throw MediaError("no encoder for " + std::string(avcodec_get_name(id)) + ", the video codec of the " +
                         container->name + " container of '" + path + "' (choose one with --codec)");
    return codec;
}

// libvpx's VP8 reaches a constant quality only under a bit rate cap: one
// that no picture at the chosen quality needs (a bit per pixel).
int64_t Vp8QualityCap(const AVCodecContext* e) {
    const AVRational rate = e->framerate.num > 0 ? e->framerate : AVRational{30, 1};
    return std::max<int64_t>(1000000, static_cast<int64_t>(e->width) * e->height * av_q2d(rate));
}

void CheckContainerHolds(const AVFormatContext* format, AVCodecID codec, const std::string& path) {
    if (!ContainerHolds(format->oformat, codec))
        throw MediaError("the " + std::string(format->oformat->name) + " container of '" + path +
                         "' cannot hold " + avcodec_get_name(codec) + " (choose another --codec or extension)");
}

void AddSideData(AVStream* target, AVPacketSideDataType type, const uint8_t* data, size_t size) {
    uint8_t* copy = av_stream_new_side_data(target, type, size);
    if (!copy) throw MediaError("out of memory");
    std::memcpy(copy, data, size);
}

// Rotation and HDR metadata: from the stream, else from the first frame
// (where decoders put what the bitstream carries).
void CopySideData(const AVStream* source, const AVFrame* first, AVStream* target) {
    struct Kind {
        AVPacketSideDataType stream;
        AVFrameSideDataType frame;
    };
    static const Kind kKept[] = {
        {AV_PKT_DATA_DISPLAYMATRIX, AV_FRAME_DATA_DISPLAYMATRIX},
        {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA},
        {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL},
    };
    for (const Kind& kind : kKept) {
        size_t size = 0;
        const uint8_t* data = source ? av_stream_get_side_data(source, kind.stream, &size) : nullptr;
        if (data) {
            AddSideData(target, kind.stream, data, size);
            continue;
        }
        // The display matrix of a frame is the stream's, already handled.
        if (!first || kind.stream == AV_PKT_DATA_DISPLAYMATRIX) continue;
        const AVFrameSideData* side = av_frame_get_side_data(first, kind.frame);
        if (side) AddSideData(target, kind.stream, side->data, side->size);
    }
}

// The encoder's pixel formats and frame rates, NONE- or {0,0}-terminated
// lists or nullptr for "any".
const AVPixelFormat* SupportedPixelFormats(const AVCodec* codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* list = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &list, nullptr) < 0) return nullptr;
    return static_cast<const AVPixelFormat*>(list);
#else
    return codec->pix_fmts;
#endif
}

const AVRational* SupportedFrameRates(const AVCodec* codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* list = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_FRAME_RATE, 0, &list, nullptr) < 0) return nullptr;
    return static_cast<const AVRational*>(list);
#else
    return codec->supported_framerates;
#endif
}

// 4:2:0 where the encoder has it, what players expect of H.264 and VP9: the
// first such format the encoder lists, so that an encoder that wants full
// range for it (MJPEG lists yuvj420p first) gets that.
AVPixelFormat ChoosePixelFormat(const AVCodec* codec, AVPixelFormat source) {
    const AVPixelFormat* formats = SupportedPixelFormats(codec);
    if (!formats) return source;
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_YUV420P || *f == AV_PIX_FMT_YUVJ420P) return *f;
    return avcodec_find_best_pix_fmt_of_list(formats, source, 0, nullptr);
}

// The encoder's frame rate nearest to `rate` if it takes only some; else `rate`.
AVRational ChooseFrameRate(const AVCodec* codec, AVRational rate) {
    const AVRational* rates = SupportedFrameRates(codec);
    if (!rates) return rate;
    return rates[av_find_nearest_q_idx(rate, rates)];
}

bool IsFullRangeFormat(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

bool IsQuickTimeFamily(const AVOutputFormat* container) {
    for (const char* name : {"mov", "mp4", "ipod", "ismv", "3gp", "3g2", "psp", "f4v"})
        if (std::strcmp(container->name, name) == 0) return true;
    return false;
}

// Muxers that store each packet's time stamp in any time base: the
// variable-frame-rate ones and the QuickTime family.
bool KeepsTimeStamps(const AVOutputFormat* container) {
    return (container->flags & AVFMT_VARIABLE_FPS) || IsQuickTimeFamily(container);
}

// Sets an encoder option only where the encoder has it.
void SetIfKnown(AVCodecContext* encoder, const char* name, const std::string& value) {
    if (!encoder->priv_data || !av_opt_find(encoder->priv_data, name, nullptr, 0, 0)) return;
    const int status = av_opt_set(encoder->priv_data, name, value.c_str(), 0);
    if (status < 0)
        throw UsageError(std::string("encoder ") + encoder->codec->name + " does not take " + name + " '" + value +
                         "': " + AvErrorText(status));
}

// libx264 reports an unknown preset on standard error by itself; checked
// here so that the message is qmvstab's one line.
void CheckPreset(const AVCodec* codec, const std::string& preset) {
    static const char* const kX264Presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                               "medium",    "slow",      "slower",   "veryslow", "placebo"};
    if (std::string(codec->name) != "libx264") return;
    std::string names;
    for (const char* name : kX264Presets) {
        if (preset == name) return;
        names += names.empty() ? name : std::string(", ") + name;
    }
    throw UsageError("unknown preset '" + preset + "' for libx264 (" + names + ")");
}

// A seekable output that keeps nothing: where a trial header goes.
struct DiscardedBytes {
    int64_t position = 0;
    int64_t size = 0;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int DiscardWrite(void* opaque, const uint8_t*, int size) {
#else
int DiscardWrite(void* opaque, uint8_t*, int size) {
#endif
    auto* bytes = static_cast<DiscardedBytes*>(opaque);
    bytes->position += size;
    bytes->size = std::max(bytes->size, bytes->position);
    return size;
}

int64_t DiscardSeek(void* opaque, int64_t offset, int whence) {
    auto* bytes = static_cast<DiscardedBytes*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return bytes->size;
        case SEEK_SET:
            bytes->position = offset;
            break;
        case SEEK_CUR:
            bytes->position += offset;
            break;
        case SEEK_END:
            bytes->position = bytes->size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    return bytes->position;
}

// The muxer of `container` with the streams of `streams` and one more
// (`extra`, `extraTimeBase`), its header written to nowhere (that seeks
// like the real output): empty if it takes them, else its reason.
std::string TrialHeader(const AVOutputFormat* container, const AVFormatContext* streams, const AVCodecParameters* extra,
                        AVRational extraTimeBase, bool seekable) {
    // Muxers that open their own files (image sequences, HLS, segments)
    // would create them for a trial: their answer is the codec query's.
    if (container->flags & AVFMT_NOFILE) return {};
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, container, nullptr, nullptr);
    if (!raw) return "out of memory";
    OutputFormatPtr trial(raw);
    const auto add = [&](const AVCodecParameters* parameters, AVRational timeBase) {
        AVStream* stream = avformat_new_stream(raw, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0) return false;
        stream->time_base = timeBase;
        return true;
    };
    for (unsigned i = 0; i < streams->nb_streams; ++i)
        if (!add(streams->streams[i]->codecpar, streams->streams[i]->time_base)) return "out of memory";
    if (!add(extra, extraTimeBase)) return "out of memory";
    raw->streams[raw->nb_streams - 1]->codecpar->codec_tag = 0;  // the muxer's own tag, as for a copy
    DiscardedBytes bytes;
    constexpr int kBufferSize = 4096;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    raw->pb = buffer ? avio_alloc_context(buffer, kBufferSize, 1, &bytes, nullptr, DiscardWrite,
                                          seekable ? DiscardSeek : nullptr)
                     : nullptr;
    if (!raw->pb) {
        av_free(buffer);
        return "out of memory";
    }
    ClearFfmpegError();
    const int status = avformat_write_header(raw, nullptr);
    std::string reason;
    if (status < 0) reason = LastFfmpegError().empty() ? AvErrorText(status) : LastFfmpegError();
    ClearFfmpegError();
    av_freep(&raw->pb->buffer);
    avio_context_free(&raw->pb);
    return reason;
}

}  // namespace

MediaWriter::MediaWriter(const std::string& path, const std::string& staging, const std::string& format)
    : m_path(path), m_staging(staging), m_format(AllocateOutput(path, format)) {
    m_packet.reset(av_packet_alloc());
    m_copy.reset(av_packet_alloc());
    if (!m_packet || !m_copy) throw MediaError("out of memory");
    // Muxers that open their own files (image sequences) use the URL. The
    // file protocol named outright: a colon in a file name is no protocol.
    av_freep(&m_format->url);
    m_format->url = av_strdup(OutputUrl(staging).c_str());
    if (!m_format->url) throw MediaError("out of memory");
    m_format->interrupt_callback = AVIOInterruptCB{&MediaWriter::Interrupted, this};
}

int MediaWriter::Interrupted(void* self) {
    if (static_cast<const MediaWriter*>(self)->m_ignoreStop) return 0;
    const AVIOInterruptCB stop = StopInterruptCallback();
    return stop.callback(stop.opaque);
}

void MediaWriter::AddVideo(const VideoSettings& settings, const AVStream* source, const AVFrame* first) {
    const AVCodec* codec = FindVideoEncoder(settings.codec, m_format->oformat, m_path);
    CheckContainerHolds(m_format.get(), codec->id, m_path);
    CheckPreset(codec, settings.preset);
    m_videoStream = avformat_new_stream(m_format.get(), nullptr);
    if (!m_videoStream) throw MediaError("out of memory");
    m_frameTimeBase = settings.timeBase;
    OpenEncoder(settings, codec);
    if (avcodec_parameters_from_context(m_videoStream->codecpar, m_encoder.get()) < 0) throw MediaError("out of memory");
    m_videoStream->time_base = m_encoder->time_base;
    m_videoStream->avg_frame_rate = settings.frameRate;
    m_videoStream->r_frame_rate = settings.frameRate;
    m_videoStream->sample_aspect_ratio = settings.sampleAspect;
    if (source) {
        CopyDictionary(&m_videoStream->metadata, source->metadata);
        m_videoStream->disposition = source->disposition;
    }
    CopySideData(source, first, m_videoStream);
}

void MediaWriter::ConfigureEncoder(const VideoSettings& s, const AVCodec* codec, AVRational timeBase) {
    m_encoder.reset(avcodec_alloc_context3(codec));
    if (!m_encoder) throw MediaError("out of memory");
    AVCodecContext* e = m_encoder.get();
    e->pix_fmt = ChoosePixelFormat(codec, s.sourceFormat);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(e->pix_fmt);
    // Subsampled chroma needs sizes that are multiples of the subsampling.
    const int alignX = layout ? 1 << layout->log2_chroma_w : 1;
    const int alignY = layout ? 1 << layout->log2_chroma_h : 1;
    e->width = std::max(alignX, s.width / alignX * alignX);
    e->height = std::max(alignY, s.height / alignY * alignY);
    e->time_base = timeBase;
    e->framerate = ChooseFrameRate(codec, s.frameRate);
    e->sample_aspect_ratio = s.sampleAspect;
    e->color_range = IsFullRangeFormat(e->pix_fmt) ? AVCOL_RANGE_JPEG : s.range;
    e->color_primaries = s.primaries;
    e->color_trc = s.transfer;
    e->colorspace = s.space;
    e->chroma_sample_location = s.chromaLocation;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // AVI stores no presentation times: without reordered frames the
    // decoding order is the presentation order and every time stamp survives.
    if (std::strcmp(m_format->oformat->name, "avi") == 0) e->max_b_frames = 0;
    SetIfKnown(e, "preset", s.preset);
    ConfigureRate(s, codec);
}

// A given --bitrate is the target; --crf (explicit, or the default where
// no bit rate is given) sets the quality of encoders that have one.
void MediaWriter::ConfigureRate(const VideoSettings& s, const AVCodec* codec) {
    AVCodecContext* e = m_encoder.get();
    const bool hasCrf = e->priv_data && av_opt_find(e->priv_data, "crf", nullptr, 0, 0);
    m_encoderNote.clear();
    if (s.bitrate > 0) e->bit_rate = s.bitrate;
    if (hasCrf && (s.crfGiven || s.bitrate == 0)) {
        SetIfKnown(e, "crf", std::to_string(s.crf));
        // libvpx: VP9 reaches a constant quality without a bit rate, VP8 under a cap.
        if (s.bitrate == 0) e->bit_rate = codec->id == AV_CODEC_ID_VP8 ? Vp8QualityCap(e) : 0;
    }
    if (!hasCrf && s.crfGiven)
        m_encoderNote = std::string("encoder ") + codec->name + " has no constant rate factor: --crf " +
                        std::to_string(s.crf) + " is ignored" +
                        (s.bitrate > 0 ? "" : " and it encodes at its default rate (--bitrate sets one)");
}

// The stream's own time base keeps every time stamp exact where the
// container stores time stamps as they come; containers that take the time
// base for the frame rate (AVI, Ogg, MXF), an encoder that takes only some
// frame rates (MPEG-2) or a limited time base (MPEG-4 Part 2) get one over
// the frame rate instead, as the ffmpeg program gives every encoder.
void MediaWriter::OpenEncoder(const VideoSettings& settings, const AVCodec* codec) {
    const AVRational rate = ChooseFrameRate(codec, settings.frameRate);
    const bool fixedRates = SupportedFrameRates(codec) != nullptr;
    AVRational timeBase = fixedRates || !KeepsTimeStamps(m_format->oformat) ? av_inv_q(rate) : settings.timeBase;
    ClearFfmpegError();
    ConfigureEncoder(settings, codec, timeBase);
    int status = avcodec_open2(m_encoder.get(), codec, nullptr);
    if (status < 0 && av_cmp_q(timeBase, av_inv_q(rate)) != 0) {
        timeBase = av_inv_q(rate);
        ClearFfmpegError();
        ConfigureEncoder(settings, codec, timeBase);
        status = avcodec_open2(m_encoder.get(), codec, nullptr);
    }
    if (status < 0)
        throw MediaError(WithFfmpegReason(
            "encoder " + std::string(codec->name) + " refuses " + std::to_string(m_encoder->width) + "x" +
            std::to_string(m_encoder->height) + " " + av_get_pix_fmt_name(m_encoder->pix_fmt) + " at " +
            std::to_string(rate.num) + "/" + std::to_string(rate.den) + " fps: " + AvErrorText(status)));
}

void MediaWriter::AddCopy(const AVStream* source) {
    AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, source->codecpar) < 0)
        throw MediaError("out of memory");
    stream->codecpar->codec_tag = 0;  // let the muxer choose its own tag
    stream->time_base = source->time_base;
    stream->disposition = source->disposition;
    CopyDictionary(&stream->metadata, source->metadata);
    m_copies[source->index] = stream;
}

void MediaWriter::AddConverted(const AVStream* source, AVCodecID codec) {
    if (source->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        m_audio[source->index] = std::make_unique<AudioTranscoder>(source, m_format.get(), codec);
    else
        m_subtitles[source->index] = std::make_unique<SubtitleConverter>(source, m_format.get(), codec);
}

// Standard output, a FIFO or a device cannot seek back to finish a header.
bool MediaWriter::Seekable() const {
    if (IsStandardStream(m_staging)) return false;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(m_staging, error);
    return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

std::string MediaWriter::TrialCopy(const AVStream* source) const {
    return TrialHeader(m_format->oformat, m_format.get(), source->codecpar, source->time_base, Seekable());
}

std::string MediaWriter::TrialConversion(const AVStream* source, AVCodecID codec) const {
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, m_format->oformat, nullptr, nullptr);
    if (!raw) return "out of memory";
    OutputFormatPtr scratch(raw);
    try {
        if (source->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            const AudioTranscoder probe(source, raw, codec);
        else
            const SubtitleConverter probe(source, raw, codec);
    } catch (const MediaError& error) {
        return error.what();
    }
    const AVStream* converted = raw->streams[raw->nb_streams - 1];
    return TrialHeader(m_format->oformat, m_format.get(), converted->codecpar, converted->time_base, Seekable());
}

void MediaWriter::CopyMetadata(const AVFormatContext* source) { CopyDictionary(&m_format->metadata, source->metadata); }

bool MediaWriter::HoldsChapters() const {
    if (IsQuickTimeFamily(m_format->oformat)) return true;
    for (const char* name : {"matroska", "webm", "nut", "asf", "asf_stream", "ffmetadata"})
        if (std::strcmp(m_format->oformat->name, name) == 0) return true;
    return false;
}

// Of FFmpeg's muxers only Matroska writes attached files.
bool MediaWriter::HoldsAttachments() const { return std::strcmp(m_format->oformat->name, "matroska") == 0; }

void MediaWriter::CopyChapters(const AVFormatContext* source) {
    if (source->nb_chapters == 0 || !HoldsChapters()) return;
    auto** chapters = static_cast<AVChapter**>(
        av_realloc_array(m_format->chapters, m_format->nb_chapters + source->nb_chapters, sizeof(AVChapter*)));
    if (!chapters) throw MediaError("out of memory");
    m_format->chapters = chapters;
    for (unsigned i = 0; i < source->nb_chapters; ++i) {
        const AVChapter* in = source->chapters[i];
        auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!out) throw MediaError("out of memory");
        m_format->chapters[m_format->nb_chapters++] = out;  // freed with the context from here on
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = in->start;
        out->end = in->end;
        CopyDictionary(&out->metadata, in->metadata);
    }
}

void MediaWriter::Open() {
    if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
        const int opened =
            avio_open2(&m_format->pb, m_format->url, AVIO_FLAG_WRITE, &m_format->interrupt_callback, nullptr);
        if (opened < 0) throw MediaError("cannot create '" + m_path + "': " + AvErrorText(opened));
    }
    ClearFfmpegError();
    const int status = avformat_write_header(m_format.get(), nullptr);
    if (status < 0)
        throw MediaError(WithFfmpegReason("cannot write the header of '" + m_path + "': " + AvErrorText(status)));
}

void MediaWriter::WriteFrame(AVFrame* frame, int64_t duration) {
    if (av_cmp_q(m_frameTimeBase, m_encoder->time_base) != 0) {
        frame->pts = av_rescale_q(frame->pts, m_frameTimeBase, m_encoder->time_base);
        duration = std::max<int64_t>(1, av_rescale_q(duration, m_frameTimeBase, m_encoder->time_base));
        // A coarser time base may merge two time stamps; each frame keeps its own.
        if (m_lastPts != AV_NOPTS_VALUE && frame->pts <= m_lastPts) frame->pts = m_lastPts + 1;
    }
    m_lastPts = frame->pts;
    m_durations[frame->pts] = duration;
    const int status = avcodec_send_frame(m_encoder.get(), frame);
    if (status < 0) throw MediaError("cannot encode a frame of '" + m_path + "': " + AvErrorText(status));
    ++m_framesSent;
    DrainEncoder();
}

void MediaWriter::DrainEncoder() {
    for (;;) {
        const int status = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) throw MediaError("cannot encode the video of '" + m_path + "': " + AvErrorText(status));
        // A slow encoder's final flush can take long: a stop ends it here.
        if (!m_ignoreStop) ThrowIfStopRequested();
        // The encoder may drop the frame durations; each packet gets that of
        // the frame with its time stamp.
        const auto found = m_durations.find(m_packet->pts);
        if (found != m_durations.end()) {
            if (m_packet->duration <= 0) m_packet->duration = found->second;
            m_durations.erase(found);
        }
        av_packet_rescale_ts(m_packet.get(), m_encoder->time_base, m_videoStream->time_base);
        m_packet->stream_index = m_videoStream->index;
        Write(m_packet.get(), "video");
        ++m_videoPackets;
    }
}

void MediaWriter::WriteCopied(const AVPacket* packet, const AVStream* source) {
    const auto sink = [this](AVPacket* p) { Write(p, "converted"); };
    if (const auto audio = m_audio.find(source->index); audio != m_audio.end()) {
        audio->second->Send(packet, sink);
        return;
    }
    if (const auto subtitle = m_subtitles.find(source->index); subtitle != m_subtitles.end()) {
        subtitle->second->Send(packet, sink);
        return;
    }
    const auto target = m_copies.find(source->index);
    if (target == m_copies.end()) return;
    if (av_packet_ref(m_copy.get(), packet) < 0) throw MediaError("out of memory");
    av_packet_rescale_ts(m_copy.get(), source->time_base, target->second->time_base);
    m_copy->stream_index = target->second->index;
    m_copy->pos = -1;
    Write(m_copy.get(), "copied");
}

void MediaWriter::Write(AVPacket* packet, const char* what) {
    std::unique_lock<std::mutex> lock(m_muxLock);
    const int status = av_interleaved_write_frame(m_format.get(), packet);
    lock.unlock();
    av_packet_unref(packet);
    if (status < 0)
        throw MediaError("cannot write a " + std::string(what) + " packet to '" + m_path + "': " + AvErrorText(status));
}

void MediaWriter::FinishPartial() {
    if (m_finishing) throw MediaError("'" + m_path + "' could not be finished");  // no second trailer
    m_ignoreStop = true;
    Finish();
}

void MediaWriter::Finish() {
    m_finishing = true;
    const auto sink = [this](AVPacket* p) { Write(p, "converted"); };
    for (auto& [index, audio] : m_audio) audio->Finish(sink);
    const int flushed = avcodec_send_frame(m_encoder.get(), nullptr);
    if (flushed < 0 && flushed != AVERROR_EOF)
        throw MediaError("cannot finish the video of '" + m_path + "': " + AvErrorText(flushed));
    DrainEncoder();
    const int status = av_write_trailer(m_format.get());
    if (status < 0) throw MediaError("cannot finish '" + m_path + "': " + AvErrorText(status));
    if (m_format->pb) {
        const int closed = avio_closep(&m_format->pb);
        if (closed < 0) throw MediaError("cannot write '" + m_path + "': " + AvErrorText(closed));
    }
}
