/*
 * Chooses copy, convert or drop for one input stream, and the default video codec for an output.
 * PlanStream settles the cases that need no container first, then asks ContainerHolds and the
 * caller's copy trial, and only when one of them refuses walks the conversion candidates, trying
 * each against the muxer. The codec question has three answers, yes, no and unsaid, and callers
 * differ in whether an unsaid one passes. Nothing here keeps state or throws: the outcome, with
 * any message, travels back in the StreamPlan.
 */
#include "streamplan.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The codecs the MPEG-TS muxer gives a stream type; it writes any other as
// a private data stream no player reads.
bool TransportStreamHolds(AVCodecID codec) {
    // A codec missing from this table gets a firm no for MPEG-TS. FLAC audio, for example, is
    // never offered to the copy trial and goes straight to conversion in auto mode.
    static const AVCodecID kTyped[] = {
        AV_CODEC_ID_MPEG1VIDEO,   AV_CODEC_ID_MPEG2VIDEO,   AV_CODEC_ID_MPEG4,  AV_CODEC_ID_H264,     AV_CODEC_ID_HEVC,
        AV_CODEC_ID_CAVS,         AV_CODEC_ID_AVS2,         AV_CODEC_ID_AVS3,   AV_CODEC_ID_DIRAC,    AV_CODEC_ID_VC1,
        AV_CODEC_ID_MP2,          AV_CODEC_ID_MP3,          AV_CODEC_ID_AAC,    AV_CODEC_ID_AAC_LATM, AV_CODEC_ID_AC3,
        AV_CODEC_ID_EAC3,         AV_CODEC_ID_DTS,          AV_CODEC_ID_TRUEHD, AV_CODEC_ID_OPUS,     AV_CODEC_ID_S302M,
        AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT,
    };
    for (const AVCodecID typed : kTyped)
        if (codec == typed) return true;
    return false;
}

bool IsTransportStream(const AVOutputFormat* container) { return std::strcmp(container->name, "mpegts") == 0; }

// 1 yes, 0 no, negative: the muxer does not say.
int QueryCodec(const AVOutputFormat* container, AVCodecID codec) {
    // This must come before FFmpeg's query, so that the table and not the muxer's own answer
    // decides for MPEG-TS.
    if (IsTransportStream(container)) return TransportStreamHolds(codec) ? 1 : 0;
    return avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL);
}

bool IsTextSubtitle(AVCodecID codec) {
    // A codec id without a descriptor gives null and counts as not text, so its stream is never
    // converted.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

// Depends on the encoders built into the FFmpeg in use, so the same input can be planned
// differently with another build.
bool CanEncode(AVCodecID codec) { return codec != AV_CODEC_ID_NONE && avcodec_find_encoder(codec); }

// The codecs an auto conversion tries, in order: the container's own (as
// av_guess_codec names it), then the common ones of the kind.
std::vector<AVCodecID> ConversionCandidates(const AVStream* stream, const AVOutputFormat* container,
                                            const std::string& path) {
    const AVMediaType type = stream->codecpar->codec_type;
    std::vector<AVCodecID> candidates;
    // Keeps the first place of a codec offered twice: if the container's own is AAC, the AAC at
    // the head of the common list is skipped and Opus follows. An unsaid answer from the container
    // is enough here, since the trial in PlanStream still has the last word.
    const auto add = [&](AVCodecID codec) {
        if (CanEncode(codec) && std::find(candidates.begin(), candidates.end(), codec) == candidates.end() &&
            ContainerHolds(container, codec))
            candidates.push_back(codec);
    };
    if (type == AVMEDIA_TYPE_AUDIO) {
        add(av_guess_codec(container, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_AUDIO));
        for (const AVCodecID codec : {AV_CODEC_ID_AAC, AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS, AV_CODEC_ID_MP3,
                                      AV_CODEC_ID_MP2, AV_CODEC_ID_AC3, AV_CODEC_ID_FLAC, AV_CODEC_ID_PCM_S16LE})
            add(codec);
    } else if (type == AVMEDIA_TYPE_SUBTITLE && IsTextSubtitle(stream->codecpar->codec_id)) {
        // Text converts to text only.
        const AVCodecID own = av_guess_codec(container, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_SUBTITLE);
        if (IsTextSubtitle(own)) add(own);
        // Unlike the container's own codec, these need a firm yes. Bitmap subtitles match neither
        // branch and return an empty list.
        for (const AVCodecID codec : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT, AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP})
            if (QueryCodec(container, codec) == 1) add(codec);
    }
    return candidates;
}

}  // namespace

// An unsaid (negative) answer counts as holding, which leaves the decision to the trial.
bool ContainerHolds(const AVOutputFormat* container, AVCodecID codec) { return QueryCodec(container, codec) != 0; }

AVCodecID DefaultVideoCodec(const AVOutputFormat* container, const std::string& path) {
    // Asks for exactly 1, so a muxer that does not say gets its own codec instead of H.264. The
    // encoder must exist too.
    if (QueryCodec(container, AV_CODEC_ID_H264) == 1 && CanEncode(AV_CODEC_ID_H264)) return AV_CODEC_ID_H264;
    return av_guess_codec(container, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
}

StreamPlan PlanStream(const AVStream* stream, const AVOutputFormat* container, const std::string& outputPath,
                      CarryMode mode, const char* option, const MuxerTrial& trial) {
    StreamPlan plan;
    // Tested first, so a stream the user excluded yields neither a note nor an error, even if its
    // codec is unknown.
    if (mode == CarryMode::kNone) {
        plan.action = StreamPlan::Action::kDrop;
        return plan;
    }
    const AVCodecID codec = stream->codecpar->codec_id;
    const std::string kind = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle";
    const std::string what = kind + " stream " + std::to_string(stream->index);
    // Without a codec there is nothing to look up or decode, so auto drops the stream with a note,
    // while copy, which promises every stream, stops the run with an error.
    if (codec == AV_CODEC_ID_NONE) {
        const std::string unknown = what + " has an unknown codec (a damaged or unsupported stream)";
        if (mode == CarryMode::kCopy)
            plan.error = unknown + " and cannot be copied; " + option + " none leaves it out";
        else
            plan.note = unknown + "; it is left out";
        plan.action = StreamPlan::Action::kDrop;
        return plan;
    }
    const bool holds = ContainerHolds(container, codec);
    // The trial runs only if the codec passed, so an empty refusal means either "taken" or "never
    // asked". The next line therefore tests both values.
    const std::string refusal = holds ? trial.copy(stream) : std::string();
    // A fresh plan already says copy, with no note or error.
    if (holds && refusal.empty()) return plan;
    const std::string cannot = "the " + std::string(container->name) + " container of '" + outputPath +
                               "' cannot hold " + avcodec_get_name(codec) + " (" + what +
                               (refusal.empty() ? "" : ": " + refusal) + ")";
    if (mode == CarryMode::kCopy) {
        plan.error = cannot + "; " + option + " auto converts or leaves out such streams, " + option +
                     " none leaves them out";
        plan.action = StreamPlan::Action::kDrop;
        return plan;
    }
    for (const AVCodecID candidate : ConversionCandidates(stream, container, outputPath)) {
        // The reason for a refused candidate is discarded; the note names only why the original
        // could not be copied. With AAC refused and Opus taken, the plan converts to Opus.
        if (!trial.convert(stream, candidate).empty()) continue;
        plan.action = StreamPlan::Action::kConvert;
        plan.target = candidate;
        plan.note = cannot + "; it is converted to " + avcodec_get_name(candidate);
        return plan;
    }
    // Reached when the list was empty or every candidate was refused. In auto mode this is a note
    // and not an error, so the run goes on without the stream.
    plan.action = StreamPlan::Action::kDrop;
    plan.note = cannot + "; it is left out";
    return plan;
}
