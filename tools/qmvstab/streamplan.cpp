#include "streamplan.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

bool ContainerHolds(const AVOutputFormat* container, AVCodecID codec) {
    // 0 is a firm no; a negative answer means the muxer does not know.
    return avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL) != 0;
}

bool IsTextSubtitle(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

// The container's own text subtitle codec; muxers that name none (MP4)
// get the first text codec they firmly hold.
AVCodecID TextSubtitleTarget(const AVOutputFormat* container) {
    const AVCodecID own = container->subtitle_codec;
    if (own != AV_CODEC_ID_NONE && IsTextSubtitle(own) && avcodec_find_encoder(own)) return own;
    for (const AVCodecID codec : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT, AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP})
        if (avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL) == 1 && avcodec_find_encoder(codec))
            return codec;
    return AV_CODEC_ID_NONE;
}

// The codec an auto conversion targets, NONE if there is none to use.
AVCodecID ConversionTarget(const AVStream* stream, const AVOutputFormat* container) {
    const AVMediaType type = stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO) {
        const AVCodecID target = container->audio_codec;
        if (target != AV_CODEC_ID_NONE && avcodec_find_encoder(target) &&
            avcodec_find_decoder(stream->codecpar->codec_id))
            return target;
    } else if (type == AVMEDIA_TYPE_SUBTITLE && IsTextSubtitle(stream->codecpar->codec_id) &&
               avcodec_find_decoder(stream->codecpar->codec_id)) {
        return TextSubtitleTarget(container);
    }
    return AV_CODEC_ID_NONE;
}

}  // namespace

StreamPlan PlanStream(const AVStream* stream, const AVOutputFormat* container, const std::string& outputPath,
                      CarryMode mode, const char* option) {
    StreamPlan plan;
    if (mode == CarryMode::kNone) {
        plan.action = StreamPlan::Action::kDrop;
        return plan;
    }
    const AVCodecID codec = stream->codecpar->codec_id;
    const std::string kind = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle";
    const std::string what = kind + " stream " + std::to_string(stream->index);
    if (codec == AV_CODEC_ID_NONE) {
        const std::string unknown = what + " has an unknown codec (a damaged or unsupported stream)";
        if (mode == CarryMode::kCopy)
            plan.error = unknown + " and cannot be copied; " + option + " none leaves it out";
        else
            plan.note = unknown + "; it is left out";
        plan.action = StreamPlan::Action::kDrop;
        return plan;
    }
    if (ContainerHolds(container, codec)) return plan;
    const std::string cannot = "the " + std::string(container->name) + " container of '" + outputPath +
                               "' cannot hold " + avcodec_get_name(codec) + " (" + what + ")";
    if (mode == CarryMode::kCopy) {
        plan.error = cannot + "; " + option + " auto converts or leaves out such streams, " + option +
                     " none leaves them out";
        plan.action = StreamPlan::Action::kDrop;
        return plan;
    }
    plan.target = ConversionTarget(stream, container);
    if (plan.target == AV_CODEC_ID_NONE) {
        plan.action = StreamPlan::Action::kDrop;
        plan.note = cannot + "; it is left out";
    } else {
        plan.action = StreamPlan::Action::kConvert;
        plan.note = cannot + "; it is converted to " + avcodec_get_name(plan.target);
    }
    return plan;
}
