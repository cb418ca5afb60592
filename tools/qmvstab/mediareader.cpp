#include "mediareader.h"

#include "mediaerror.h"

namespace {

InputFormatPtr OpenInput(const std::string& path) {
    AVFormatContext* format = nullptr;
    const int status = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (status < 0) throw MediaError("cannot open '" + path + "': " + AvErrorText(status));
    InputFormatPtr owned(format);
    const int info = avformat_find_stream_info(format, nullptr);
    if (info < 0) throw MediaError("cannot read the streams of '" + path + "': " + AvErrorText(info));
    return owned;
}

}  // namespace

MediaReader::MediaReader(const std::string& path) : m_path(path), m_format(OpenInput(path)) {
    const AVCodec* codec = nullptr;
    m_videoIndex = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (m_videoIndex == AVERROR_STREAM_NOT_FOUND) throw MediaError("'" + path + "' has no video stream");
    const AVCodecParameters* parameters = VideoStream()->codecpar;
    if (m_videoIndex < 0 || !codec)
        throw MediaError("'" + path + "': no decoder for its video codec " + avcodec_get_name(parameters->codec_id));
    m_decoder.reset(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    if (!m_decoder || !m_packet) throw MediaError("out of memory");
    avcodec_parameters_to_context(m_decoder.get(), parameters);
    m_decoder->pkt_timebase = VideoStream()->time_base;
    m_decoder->thread_count = 0;  // as many as the decoder finds useful
    const int status = avcodec_open2(m_decoder.get(), codec, nullptr);
    if (status < 0) throw MediaError("'" + path + "': cannot open the video decoder: " + AvErrorText(status));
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
        const int status = avcodec_receive_frame(m_decoder.get(), frame);
        if (status == 0) {
            ++m_decodedFrames;
            return true;
        }
        if (status == AVERROR_EOF) return false;
        if (status != AVERROR(EAGAIN))
            throw MediaError("cannot decode the video of '" + m_path + "' after " + std::to_string(m_decodedFrames) +
                             " frames: " + AvErrorText(status));
        if (!FeedDecoder(otherPackets)) return false;
    }
}

// Sends the decoder the next video packet (or the end of the stream); false
// if there is nothing more to send.
bool MediaReader::FeedDecoder(const PacketSink& otherPackets) {
    if (m_flushing) return false;
    for (;;) {
        const int read = av_read_frame(m_format.get(), m_packet.get());
        if (read == AVERROR_EOF) {
            m_flushing = true;
            avcodec_send_packet(m_decoder.get(), nullptr);
            return true;
        }
        if (read < 0) throw MediaError("cannot read '" + m_path + "': " + AvErrorText(read));
        if (m_packet->stream_index != m_videoIndex) {
            otherPackets(m_packet.get());
            av_packet_unref(m_packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            throw MediaError("cannot decode the video of '" + m_path + "' after " + std::to_string(m_decodedFrames) +
                             " frames: " + AvErrorText(sent));
        return true;
    }
}
