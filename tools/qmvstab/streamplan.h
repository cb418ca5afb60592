// What becomes of an audio or subtitle stream of the input in the output
// (--audio / --subtitles auto|copy|none): copied packet for packet where the
// output container can hold its codec, otherwise converted to the
// container's usual codec (auto) or refused (copy), or left out (none).
#pragma once

#include "fileoptions.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include <string>

struct StreamPlan {
    enum class Action { kCopy, kConvert, kDrop } action = Action::kCopy;
    AVCodecID target = AV_CODEC_ID_NONE;  // for kConvert
    std::string note;   // a line for standard error, if any
    std::string error;  // non-empty: the run cannot go on
};

// `option` is "--audio" or "--subtitles"; `outputPath` names the file in messages.
StreamPlan PlanStream(const AVStream* stream, const AVOutputFormat* container, const std::string& outputPath,
                      CarryMode mode, const char* option);
