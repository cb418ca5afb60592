// What becomes of an audio or subtitle stream of the input in the output
// (--audio / --subtitles auto|copy|none): copied packet for packet where the
// output container holds it, otherwise converted to a codec the container
// holds (auto; its own first, as av_guess_codec names it) or refused
// (copy), or left out (none, or auto where nothing fits).
//
// Whether the container holds a stream is FFmpeg's answer: the muxer's
// firm yes or no (avformat_query_codec), and the muxer itself taking the
// stream beside the others (a trial header, which tells the parameters it
// refuses: FLV's sample rates, its single audio track, experimental
// codecs). Muxers that write any codec as private data (MPEG-TS) are held
// to the codecs they give a stream type.
#pragma once

#include "fileoptions.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include <functional>
#include <string>

struct StreamPlan {
    enum class Action { kCopy, kConvert, kDrop } action = Action::kCopy;
    AVCodecID target = AV_CODEC_ID_NONE;  // for kConvert
    std::string note;   // a line for standard error, if any
    std::string error;  // non-empty: the run cannot go on
};

// True unless the container firmly cannot hold `codec`.
bool ContainerHolds(const AVOutputFormat* container, AVCodecID codec);

// What the muxer says when a stream is added beside those it has: empty
// if it takes it, else its reason.
struct MuxerTrial {
    std::function<std::string(const AVStream* source)> copy;
    std::function<std::string(const AVStream* source, AVCodecID codec)> convert;
};

// `option` is "--audio" or "--subtitles"; `outputPath` names the file in messages.
StreamPlan PlanStream(const AVStream* stream, const AVOutputFormat* container, const std::string& outputPath,
                      CarryMode mode, const char* option, const MuxerTrial& trial);

// The video codec for an output without --codec: H.264 where the container
// firmly holds it, else the container's own (VP9 for WebM, Theora for Ogg,
// GIF, PNG for a .png sequence).
AVCodecID DefaultVideoCodec(const AVOutputFormat* container, const std::string& path);
