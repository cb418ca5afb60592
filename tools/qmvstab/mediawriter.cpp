#include "mediawriter.h"

#include "mediaerror.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace {

OutputFormatPtr AllocateOutput(const std::string& path) {
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str());
    if (!format) throw MediaError("cannot tell the container of '" + path + "' from its extension");
    return OutputFormatPtr(format);
}

void CheckContainerHolds(const AVFormatContext* format, AVCodecID codec, const std::string& path) {
    // 0 is a firm no; a negative answer means the muxer does not know.
    if (avformat_query_codec(format->oformat, codec, FF_COMPLIANCE_NORMAL) == 0)
        throw MediaError("the " + std::string(format->oformat->name) + " container of '" + path +
                         "' cannot hold " + avcodec_get_name(codec) + " (choose another --codec or extension)");
}

void CopyDisplayMatrix(const AVStream* source, AVStream* target) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix) return;
    uint8_t* copy = av_stream_new_side_data(target, AV_PKT_DATA_DISPLAYMATRIX, size);
    if (copy) std::memcpy(copy, matrix, size);
}

bool IsFullRangeFormat(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

// Sets an encoder option only where the encoder has it.
void SetIfKnown(AVCodecContext* encoder, const char* name, const std::string& value) {
    if (encoder->priv_data && av_opt_find(encoder->priv_data, name, nullptr, 0, 0))
        av_opt_set(encoder->priv_data, name, value.c_str(), 0);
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
    throw MediaError("unknown preset '" + preset + "' for libx264 (" + names + ")");
}

}  // namespace

MediaWriter::MediaWriter(const std::string& path) : m_path(path), m_format(AllocateOutput(path)) {
    m_packet.reset(av_packet_alloc());
    if (!m_packet) throw MediaError("out of memory");
}

void MediaWriter::AddVideo(const VideoSettings& settings, const AVStream* source) {
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.codec.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
        throw MediaError("video encoder '" + settings.codec + "' is not available");
    CheckContainerHolds(m_format.get(), codec->id, m_path);
    CheckPreset(codec, settings.preset);
    m_encoder.reset(avcodec_alloc_context3(codec));
    m_videoStream = avformat_new_stream(m_format.get(), nullptr);
    if (!m_encoder || !m_videoStream) throw MediaError("out of memory");
    ConfigureEncoder(settings, codec);
    OpenEncoder(settings, codec);
    avcodec_parameters_from_context(m_videoStream->codecpar, m_encoder.get());
    m_videoStream->time_base = settings.timeBase;
    m_videoStream->avg_frame_rate = settings.frameRate;
    m_videoStream->r_frame_rate = settings.frameRate;
    m_videoStream->sample_aspect_ratio = settings.sampleAspect;
    if (source) {
        av_dict_copy(&m_videoStream->metadata, source->metadata, 0);
        m_videoStream->disposition = source->disposition;
        CopyDisplayMatrix(source, m_videoStream);
    }
}

AVPixelFormat MediaWriter::ChoosePixelFormat(const AVCodec* codec, AVPixelFormat source) const {
    if (!codec->pix_fmts) return source;
    // 4:2:0 where the encoder has it: what players expect of H.264 and VP9.
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_YUV420P) return *f;
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 0, nullptr);
}

void MediaWriter::ConfigureEncoder(const VideoSettings& s, const AVCodec* codec) {
    AVCodecContext* e = m_encoder.get();
    e->pix_fmt = ChoosePixelFormat(codec, s.sourceFormat);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(e->pix_fmt);
    // Subsampled chroma needs sizes that are multiples of the subsampling.
    const int alignX = layout ? 1 << layout->log2_chroma_w : 1;
    const int alignY = layout ? 1 << layout->log2_chroma_h : 1;
    e->width = std::max(alignX, s.width / alignX * alignX);
    e->height = std::max(alignY, s.height / alignY * alignY);
    e->time_base = s.timeBase;
    e->framerate = s.frameRate;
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
    SetIfKnown(e, "crf", std::to_string(s.crf));
    SetIfKnown(e, "preset", s.preset);
    // libvpx reaches constant quality only without a target bit rate.
    if (codec->id == AV_CODEC_ID_VP8 || codec->id == AV_CODEC_ID_VP9) e->bit_rate = 0;
}

void MediaWriter::OpenEncoder(const VideoSettings& settings, const AVCodec* codec) {
    const int status = avcodec_open2(m_encoder.get(), codec, nullptr);
    if (status < 0)
        throw MediaError("encoder " + settings.codec + " refuses " + std::to_string(m_encoder->width) + "x" +
                         std::to_string(m_encoder->height) + " " + av_get_pix_fmt_name(m_encoder->pix_fmt) +
                         " with preset '" + settings.preset + "', crf " + std::to_string(settings.crf) + ": " +
                         AvErrorText(status));
}

void MediaWriter::AddCopy(const AVStream* source) {
    CheckContainerHolds(m_format.get(), source->codecpar->codec_id, m_path);
    AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, source->codecpar) < 0)
        throw MediaError("out of memory");
    stream->codecpar->codec_tag = 0;  // let the muxer choose its own tag
    stream->time_base = source->time_base;
    stream->disposition = source->disposition;
    av_dict_copy(&stream->metadata, source->metadata, 0);
    m_copies[source->index] = stream;
}

void MediaWriter::CopyMetadata(const AVFormatContext* source) { av_dict_copy(&m_format->metadata, source->metadata, 0); }

void MediaWriter::Open() {
    if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
        const int opened = avio_open(&m_format->pb, m_path.c_str(), AVIO_FLAG_WRITE);
        if (opened < 0) throw MediaError("cannot create '" + m_path + "': " + AvErrorText(opened));
    }
    const int status = avformat_write_header(m_format.get(), nullptr);
    if (status < 0) throw MediaError("cannot write the header of '" + m_path + "': " + AvErrorText(status));
}

void MediaWriter::WriteFrame(AVFrame* frame, int64_t duration) {
    m_durations[frame->pts] = duration;
    const int status = avcodec_send_frame(m_encoder.get(), frame);
    if (status < 0) throw MediaError("cannot encode a frame of '" + m_path + "': " + AvErrorText(status));
    DrainEncoder();
}

void MediaWriter::DrainEncoder() {
    for (;;) {
        const int status = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) throw MediaError("cannot encode the video of '" + m_path + "': " + AvErrorText(status));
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
    }
}

void MediaWriter::WriteCopied(AVPacket* packet, const AVStream* source) {
    const auto target = m_copies.find(source->index);
    if (target == m_copies.end()) return;
    av_packet_rescale_ts(packet, source->time_base, target->second->time_base);
    packet->stream_index = target->second->index;
    packet->pos = -1;
    Write(packet, "copied");
}

void MediaWriter::Write(AVPacket* packet, const char* what) {
    const int status = av_interleaved_write_frame(m_format.get(), packet);
    if (status < 0)
        throw MediaError("cannot write a " + std::string(what) + " packet to '" + m_path + "': " + AvErrorText(status));
}

void MediaWriter::Finish() {
    avcodec_send_frame(m_encoder.get(), nullptr);
    DrainEncoder();
    const int status = av_write_trailer(m_format.get());
    if (status < 0) throw MediaError("cannot finish '" + m_path + "': " + AvErrorText(status));
    if (m_format->pb) {
        const int closed = avio_closep(&m_format->pb);
        if (closed < 0) throw MediaError("cannot write '" + m_path + "': " + AvErrorText(closed));
    }
}
