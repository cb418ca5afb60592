// Converts decoded frames to engine pictures and engine pictures to frames
// for an encoder, honouring the frames' colour matrix and range. Where both
// sides have the same planes (a decoder's yuv420p, nv12, yuyv422, bgra or
// bgr24 and the engine format of them) the planes are copied, not
// converted. The rows of a conversion are shared out among libswscale's own
// slice threads, with the same result for every thread count.
#pragma once

#include "enginepicture.h"
#include "ffmpegptr.h"

#include <functional>

// The pixel layout an encoder takes.
struct EncoderFormat {
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    int width = 0;
    int height = 0;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// The engine format a decoder's pixel format is stabilized in: the same
// planes where the engine takes them, else the nearest it takes (4:2:0 and
// 4:2:2 YUV as I420 and YUY2, RGB with alpha as RGB32, the rest as RGB24).
vstab::PixelFormat EngineFormatFor(AVPixelFormat decoded);
// The FFmpeg pixel format of an engine format's planes.
AVPixelFormat AvFormatOf(vstab::PixelFormat format);

// Takes back a picture lent to an encoder.
using PictureReturn = std::function<void(EnginePicture&&)>;

class FrameConverter {
public:
    // `threads`: libswscale's slice threads for each conversion (0: one per core).
    explicit FrameConverter(int threads = 1) : m_threads(threads) {}

    // Resizes `picture` to the frame's size in `format` and fills it.
    void ToEngine(const AVFrame* frame, EnginePicture& picture,
                  vstab::PixelFormat format = vstab::PixelFormat::kBgr24);
    // Fills `frame` (allocated here on first use) in `target`'s layout. A
    // picture up to one pixel larger (odd sizes for subsampled chroma) loses
    // its last column or row; any other size is scaled.
    void FromEngine(const EnginePicture& picture, const EncoderFormat& target, AVFrame* frame);
    // Where `target` takes the picture's planes as they lie: a frame of
    // them that owns the picture (moved out of `picture`), handed to
    // `giveBack` once the last reference to the frame's buffer is dropped,
    // so an encoder may keep the frame as long as it likes and nothing is
    // copied. Else null, and `picture` is left as it was.
    static FramePtr Lend(EnginePicture& picture, const EncoderFormat& target, PictureReturn giveBack);
    // `picture` (any engine format, the colours of `colours`) as RGB24, for
    // the side-by-side comparison: itself, or its conversion in `scratch`.
    const EnginePicture& AsRgb24(const EnginePicture& picture, const EncoderFormat& colours, EnginePicture& scratch);

private:
    struct Key {
        int width, height, format, space, range, targetWidth, targetHeight, engineFormat;
        bool operator==(const Key&) const = default;
    };
    SwsContext* Prepare(SwsPtr& context, Key& current, const Key& wanted, bool toEngine) const;

    int m_threads;

    SwsPtr m_toEngine;
    Key m_toEngineKey = {};
    SwsPtr m_fromEngine;
    Key m_fromEngineKey = {};
    SwsPtr m_toRgb;
    Key m_toRgbKey = {};
};
