#include "mediareader.h"

#include "ffmpeglog.h"
#include "mediaerror.h"
#include "stopsignal.h"

#include <cstdio>

namespace {

// The interrupt callback is set before the file is opened: a stop signal
// also ends a read that waits on a stalled pipe or network mount.
InputFormatPtr OpenInput(const std::string& path) {
    AVFormatContext* format = avformat_alloc_context();
    if (!format) throw MediaError("out of memory");
    format->interrupt_callback = StopInterruptCallback();
    const int status = avformat_open_input(&format, path.c_str(), nullptr, nullptr);  // frees it on failure
    ThrowIfStopRequested();
    if (status < 0) throw MediaError("cannot open '" + path + "': " + AvErrorText(status));
    InputFormatPtr owned(format);
    const int info = avformat_find_stream_info(format, nullptr);
    ThrowIfStopRequested();
    if (info < 0) throw MediaError("cannot read the streams of '" + path + "': " + AvErrorText(info));
    return owned;
}

std::string CodecOf(const AVCodecParameters* parameters) {
    std::string text = std::string("codec ") + avcodec_get_name(parameters->codec_id);
    if (parameters->codec_tag != 0) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(tag, parameters->codec_tag);
        text += std::string(", tag '") + tag + "'";
    }
    return text;
}

// A jump of the dts by more than this either way, or back by more than a
// tenth of a second, is a discontinuity (the ffmpeg program's
// -dts_delta_threshold and its rule for going back).
constexpr int64_t kDtsJumpLimit = 10 * AV_TIME_BASE;
constexpr int64_t kDtsBackLimit = AV_TIME_BASE / 10;

}  // namespace

MediaReader::MediaReader(const std::string& path) : m_path(path), m_format(OpenInput(path)) {
    m_videoIndex = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoIndex == AVERROR_STREAM_NOT_FOUND) throw MediaError("'" + path + "' has no video stream");
    if (m_videoIndex < 0) throw MediaError("'" + path + "': cannot choose a video stream: " + AvErrorText(m_videoIndex));
    const AVCodecParameters* parameters = VideoStream()->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) throw MediaError("'" + path + "': no decoder for the video stream (" + CodecOf(parameters) + ")");
    m_decoder.reset(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    if (!m_decoder || !m_packet) throw MediaError("out of memory");
    if (avcodec_parameters_to_context(m_decoder.get(), parameters) < 0) throw MediaError("out of memory");
    m_decoder->pkt_timebase = VideoStream()->time_base;
    m_decoder->thread_count = 0;  // as many as the decoder finds useful
    ClearFfmpegError();
    const int status = avcodec_open2(m_decoder.get(), codec, nullptr);
    if (status < 0)
        throw MediaError(WithFfmpegReason("'" + path + "': cannot open the video decoder: " + AvErrorText(status)));
}

std::string MediaReader::EndNote() const {
    // The damaged packet was the last the file held: the file is cut short.
    const bool cutShort = m_corruptSeen && m_packetsAfterCorrupt == 0;
    std::string note;
    if (!m_readEndReason.empty() || cutShort) {
        std::string reason = m_readEndReason.empty() ? m_undecodableReason : m_readEndReason;
        if (reason.empty()) reason = "its last video packet is cut short";
        char seconds[32] = "";
        if (m_lastPts != AV_NOPTS_VALUE)
            std::snprintf(seconds, sizeof(seconds), " (at %.3f s)", m_lastPts * av_q2d(VideoStream()->time_base));
        note = "the input ends early after " + std::to_string(m_decodedFrames) + " frames" + seconds + ": " + reason;
    }
    // The packet cut short at the end is the early end, not a frame left out.
    const int64_t leftOut = m_undecodable - (cutShort && m_undecodable > 0 ? 1 : 0);
    if (leftOut > 0) {
        const std::string skipped =
            std::to_string(leftOut) + (leftOut == 1 ? " video frame does" : " video frames do") +
            " not decode and " + (leftOut == 1 ? "is" : "are") + " left out (the first after frame " +
            std::to_string(m_framesAtUndecodable) + ": " + m_undecodableReason + ")";
        note = note.empty() ? skipped : note + "; " + skipped;
    }
    return note;
}

void MediaReader::CheckDecodeErrors() const {
    if (m_undecodable == 0) return;
    const int64_t total = m_decodedFrames + m_undecodable;
    if (m_decodedFrames == 0)
        throw MediaError("cannot decode the video of '" + m_path + "': none of its " + std::to_string(total) +
                         " video frames decodes (" + m_undecodableReason + ")");
    if (3 * m_undecodable > 2 * total)
        throw MediaError("cannot decode the video of '" + m_path + "' after " + std::to_string(m_framesAtUndecodable) +
                         " frames: " + std::to_string(m_undecodable) + " of its " + std::to_string(total) +
                         " video frames do not decode (" + m_undecodableReason + ")");
}

void MediaReader::NoteUndecodable(int status) {
    if (status == AVERROR(ENOMEM)) throw MediaError("out of memory");
    if (m_undecodable++ > 0) return;
    m_undecodableReason = WithFfmpegReason(AvErrorText(status));
    if (m_corruptSeen) m_undecodableReason = "a video packet is cut short or damaged: " + m_undecodableReason;
    m_framesAtUndecodable = m_decodedFrames;
}

// The ffmpeg program's repair for containers whose time stamps may jump: a
// jump is taken out of this packet and every later one of every stream.
void MediaReader::RepairTimeStamps(AVPacket* packet) {
    const AVStream* stream = m_format->streams[packet->stream_index];
    const size_t index = static_cast<size_t>(packet->stream_index);
    if (m_nextDts.size() <= index) {
        m_nextDts.resize(index + 1, AV_NOPTS_VALUE);
        m_lastDts.resize(index + 1, AV_NOPTS_VALUE);
        m_lastTicks.resize(index + 1, AV_NOPTS_VALUE);
    }
    const auto shift = [&](int64_t by) {
        const int64_t ticks = av_rescale_q(by, AV_TIME_BASE_Q, stream->time_base);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += ticks;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += ticks;
    };
    if (m_timeShift != 0) shift(m_timeShift);
    const AVMediaType type = stream->codecpar->codec_type;
    if (packet->dts == AV_NOPTS_VALUE || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)) return;
    int64_t dts = av_rescale_q(packet->dts, stream->time_base, AV_TIME_BASE_Q);
    if ((m_format->iformat->flags & AVFMT_TS_DISCONT) && m_nextDts[index] != AV_NOPTS_VALUE) {
        const int64_t delta = dts - m_nextDts[index];
        if (delta < -kDtsJumpLimit || delta > kDtsJumpLimit || dts + kDtsBackLimit < m_lastDts[index]) {
            m_timeShift -= delta;
            shift(-delta);
            dts -= delta;
        }
    }
    m_lastDts[index] = dts;
    m_nextDts[index] = dts + av_rescale_q(packet->duration, stream->time_base, AV_TIME_BASE_Q);
}

// Where two joined files meet, the second's first audio packets may start
// before the first's last ones end: an audio packet whose dts does not rise
// repeats time already there and is left out (a muxer refuses it).
// Subtitles may share a time; the video is encoded again with its own.
bool MediaReader::Overlaps(const AVPacket* packet) {
    const size_t index = static_cast<size_t>(packet->stream_index);
    if (packet->dts == AV_NOPTS_VALUE || index >= m_lastTicks.size() ||
        m_format->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return false;
    if (m_lastTicks[index] != AV_NOPTS_VALUE && packet->dts <= m_lastTicks[index]) return true;
    m_lastTicks[index] = packet->dts;
    return false;
}

AVRational MediaReader::FrameRate() const {
    const AVRational rate =
        av_guess_frame_rate(m_format.get(), const_cast<AVStream*>(VideoStream()), nullptr);
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{25, 1};
}

int64_t MediaReader::ExpectedFrames() const {
    const AVStream* stream = VideoStream();
    if (stream->nb_frames > 0) return stream->nb_frames;
    const AVRational rate = FrameRate();
    if (stream->duration > 0) return av_rescale_q(stream->duration, stream->time_base, av_inv_q(rate));
    if (m_format->duration > 0) return av_rescale_q(m_format->duration, AV_TIME_BASE_Q, av_inv_q(rate));
    return 0;
}

bool MediaReader::NextFrame(AVFrame* frame, const PacketSink& otherPackets) {
    for (;;) {
        if (m_deinterlacer && m_deinterlacer->Take(frame)) return true;
        if (m_decodingEnded) return false;
        if (!NextDecoded(frame, otherPackets)) {
            m_decodingEnded = true;
            if (m_deinterlacer) m_deinterlacer->Finish();
            continue;
        }
        // From the first frame marked interlaced on, every frame goes through
        // the filter (it passes progressive ones unchanged), keeping the order.
        if (!m_deinterlacer && frame->interlaced_frame) {
            m_deinterlacer = std::make_unique<Deinterlacer>();
            m_deinterlacedFrom = m_decodedFrames;
        }
        if (!m_deinterlacer) return true;
        m_deinterlacer->Send(frame);
    }
}

std::string MediaReader::DeinterlaceNote() const {
    if (!m_deinterlacer) return {};
    const std::string from = m_deinterlacedFrom > 1 ? " from frame " + std::to_string(m_deinterlacedFrom) + " on" : "";
    return "the input is interlaced" + from + "; it is deinterlaced (bwdif, a frame per frame) before it is stabilized";
}

bool MediaReader::NextDecoded(AVFrame* frame, const PacketSink& otherPackets) {
    for (;;) {
        const int status = avcodec_receive_frame(m_decoder.get(), frame);
        if (status == 0) {
            ++m_decodedFrames;
            m_lastPts = frame->best_effort_timestamp;
            return true;
        }
        if (status == AVERROR_EOF) return false;
        if (status != AVERROR(EAGAIN)) {
            NoteUndecodable(status);
            continue;  // the frames after the damaged one may still decode
        }
        if (!FeedDecoder(otherPackets)) return false;
    }
}

// Sends the decoder the next video packet (or the end of the stream); false
// if there is nothing more to send.
bool MediaReader::FeedDecoder(const PacketSink& otherPackets) {
    if (m_flushing) return false;
    for (;;) {
        ClearFfmpegError();
        const int read = av_read_frame(m_format.get(), m_packet.get());
        ThrowIfStopRequested();
        if (read < 0 && read != AVERROR_EOF) {
            if (m_decodedFrames == 0) throw MediaError(WithFfmpegReason("cannot read '" + m_path + "': " + AvErrorText(read)));
            m_readEndReason = WithFfmpegReason(AvErrorText(read));
        }
        if (read < 0) {
            m_flushing = true;
            const int flushed = avcodec_send_packet(m_decoder.get(), nullptr);
            if (flushed < 0 && flushed != AVERROR_EOF)
                throw MediaError("cannot decode the video of '" + m_path + "': " + AvErrorText(flushed));
            return true;
        }
        RepairTimeStamps(m_packet.get());
        if (m_packet->stream_index != m_videoIndex) {
            if (!Overlaps(m_packet.get())) otherPackets(m_packet.get());
            av_packet_unref(m_packet.get());
            continue;
        }
        // A packet cut short by the end of the file (an interrupted download).
        const bool corrupt = (m_packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        if (m_corruptSeen) ++m_packetsAfterCorrupt;
        m_corruptSeen = m_corruptSeen || corrupt;
        const int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            NoteUndecodable(sent);
            continue;
        }
        return true;
    }
}
