/*
 * Turns subtitle packets of one input stream into packets of another text codec. The constructor
 * opens the decoder before the encoder, because the encoder needs the decoder's style header, and
 * adds the output stream. Send then decodes, retimes and encodes one packet at a time, handing the
 * result to the caller's sink in the output stream's time base. One packet object is reused for
 * all results.
 */
#include "subtitleconverter.h"

#include "ffmpeglog.h"
#include "mediaerror.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Frees what the decoder allocated inside the struct, not the struct itself, which lives on the
// stack in Send.
struct SubtitleFreer {
    void operator()(AVSubtitle* s) const { avsubtitle_free(s); }
};

// The size an encoded subtitle may take, as the ffmpeg program allows.
constexpr int kMaxSubtitleBytes = 1024 * 1024;

}  // namespace

SubtitleConverter::SubtitleConverter(const AVStream* source, AVFormatContext* output, AVCodecID codecId)
    : m_source(source), m_packet(av_packet_alloc()) {
    const std::string what = "subtitle stream " + std::to_string(source->index);
    const AVCodec* decoder = avcodec_find_decoder(source->codecpar->codec_id);
    const AVCodec* encoder = avcodec_find_encoder(codecId);
    if (!decoder || !encoder) throw MediaError("cannot convert " + what + " to " + avcodec_get_name(codecId));
    m_decoder.reset(avcodec_alloc_context3(decoder));
    m_encoder.reset(avcodec_alloc_context3(encoder));
    // The new stream belongs to the output context, so it stays there even if a later step throws.
    m_stream = avformat_new_stream(output, nullptr);
    if (!m_decoder || !m_encoder || !m_stream || !m_packet) throw MediaError("out of memory");
    if (avcodec_parameters_to_context(m_decoder.get(), source->codecpar) < 0) throw MediaError("out of memory");
    // Tells the decoder the unit of the packet times it will be given.
    m_decoder->pkt_timebase = source->time_base;
    int status = avcodec_open2(m_decoder.get(), decoder, nullptr);
    if (status < 0) throw MediaError(WithFfmpegReason("cannot decode " + what + ": " + AvErrorText(status)));
    // The encoder takes the styles the decoder describes (an ASS header).
    if (m_decoder->subtitle_header_size > 0) {
        // Must be filled before the encoder is opened. The extra zeroed byte ends the text, and
        // av_mallocz is needed because the codec context releases the header with FFmpeg's own
        // allocator.
        m_encoder->subtitle_header = static_cast<uint8_t*>(av_mallocz(m_decoder->subtitle_header_size + 1));
        if (!m_encoder->subtitle_header) throw MediaError("out of memory");
        std::memcpy(m_encoder->subtitle_header, m_decoder->subtitle_header, m_decoder->subtitle_header_size);
        m_encoder->subtitle_header_size = m_decoder->subtitle_header_size;
    }
    // Milliseconds, the unit of the display times in AVSubtitle, so Send can add them to packet
    // times without scaling.
    m_encoder->time_base = AVRational{1, 1000};
    if (output->oformat->flags & AVFMT_GLOBALHEADER) m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    status = avcodec_open2(m_encoder.get(), encoder, nullptr);
    if (status < 0)
        throw MediaError(WithFfmpegReason("cannot encode " + what + " as " + encoder->name + ": " + AvErrorText(status)));
    // Comes after opening, when the encoder has produced the extradata the container header needs.
    if (avcodec_parameters_from_context(m_stream->codecpar, m_encoder.get()) < 0) throw MediaError("out of memory");
    m_stream->time_base = m_encoder->time_base;
    m_stream->disposition = source->disposition;
    CopyDictionary(&m_stream->metadata, source->metadata);
}

void SubtitleConverter::Send(const AVPacket* packet, const PacketSink& sink) {
    AVSubtitle subtitle{};
    int got = 0;
    if (avcodec_decode_subtitle2(m_decoder.get(), &subtitle, &got, const_cast<AVPacket*>(packet)) < 0 || !got) return;
    std::unique_ptr<AVSubtitle, SubtitleFreer> owned(&subtitle);
    // Without a time the event cannot be placed; the decoded subtitle is still freed by its owner.
    if (packet->pts == AV_NOPTS_VALUE) return;
    // Shown from the packet's time for end - start display milliseconds.
    const int64_t start = av_rescale_q(packet->pts, m_source->time_base, m_encoder->time_base) +
                          subtitle.start_display_time;
    // A packet at 5000 ms with display times 200 and 2200 starts at 5200 and lasts 2000. If the
    // end is not after the start, the packet's own duration is used.
    const int64_t duration = subtitle.end_display_time > subtitle.start_display_time
                                 ? subtitle.end_display_time - subtitle.start_display_time
                                 : av_rescale_q(packet->duration, m_source->time_base, m_encoder->time_base);
    // The offset now sits in the packet time, so the window moves to begin at zero, 200 to 2200
    // becoming 0 to 2000. The encoder rejects a non-zero start.
    subtitle.end_display_time -= subtitle.start_display_time;
    subtitle.start_display_time = 0;
    std::vector<uint8_t> buffer(kMaxSubtitleBytes);
    const int size = avcodec_encode_subtitle(m_encoder.get(), buffer.data(), kMaxSubtitleBytes, &subtitle);
    if (size <= 0) return;  // nothing this encoder can carry (a bitmap, an empty event)
    // Releases the previous result, so a sink that needs the data after it returns must take its
    // own reference.
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), size) < 0) throw MediaError("out of memory");
    std::memcpy(m_packet->data, buffer.data(), size);
    m_packet->pts = m_packet->dts = start;
    m_packet->duration = duration;
    // The muxer may change the stream's time base when it writes the header, so it is read again
    // for each packet.
    av_packet_rescale_ts(m_packet.get(), m_encoder->time_base, m_stream->time_base);
    m_packet->stream_index = m_stream->index;
    sink(m_packet.get());
}
