// Converts decoded frames to engine pictures and engine pictures to frames
// for an encoder, honouring the frames' colour matrix and range. The rows of
// a conversion are shared out among libswscale's own slice threads, with the
// same result for every thread count.
#pragma once

#include "enginepicture.h"
#include "ffmpegptr.h"

// The pixel layout an encoder takes.
struct EncoderFormat {
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    int width = 0;
    int height = 0;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

class FrameConverter {
public:
    // `threads`: libswscale's slice threads for each conversion (0: one per core).
    explicit FrameConverter(int threads = 1) : m_threads(threads) {}

    // Resizes `picture` to the frame's size and fills it.
    void ToEngine(const AVFrame* frame, EnginePicture& picture);
    // Fills `frame` (allocated here on first use) in `target`'s layout. A
    // picture up to one pixel larger (odd sizes for subsampled chroma) loses
    // its last column or row; any other size is scaled.
    void FromEngine(const EnginePicture& picture, const EncoderFormat& target, AVFrame* frame);

private:
    struct Key {
        int width, height, format, space, range, targetWidth, targetHeight;
        bool operator==(const Key&) const = default;
    };
    SwsContext* Prepare(SwsPtr& context, Key& current, const Key& wanted, bool toRgb) const;

    int m_threads;

    SwsPtr m_toEngine;
    Key m_toEngineKey = {};
    SwsPtr m_fromEngine;
    Key m_fromEngineKey = {};
};
