#include "frameconverter.h"

#include "mediaerror.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cstdlib>

namespace {

constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

bool IsFullRange(AVPixelFormat format, AVColorRange range) {
    return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
}

// The engine's rows run bottom-up: swscale walks them top-down through a
// negative stride from the top row.
int NegativeStride(const EnginePicture& picture) { return -static_cast<int>(picture.Stride()); }

void KeepBuffer(void*, uint8_t*) {}

// The picture's first `height` rows (of `width` pixels) as a frame that
// sws_scale_frame reads or writes in place: it uses the frame's buffer
// rather than allocating one only if the frame has one.
FramePtr Wrap(const EnginePicture& picture, int width, int height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw MediaError("out of memory");
    auto* bytes = const_cast<uint8_t*>(picture.Data());
    frame->buf[0] = av_buffer_create(bytes, picture.Stride() * static_cast<size_t>(picture.Height()), KeepBuffer,
                                     nullptr, 0);
    if (!frame->buf[0]) throw MediaError("out of memory");
    frame->format = AV_PIX_FMT_BGR24;
    frame->width = width;
    frame->height = height;
    frame->data[0] = const_cast<uint8_t*>(picture.TopRow(0));
    frame->linesize[0] = NegativeStride(picture);
    return frame;
}

SwsContext* NewContext(int width, int height, AVPixelFormat source, int targetWidth, int targetHeight,
                       AVPixelFormat target, int threads) {
    SwsContext* context = sws_alloc_context();
    if (!context) return nullptr;
    const bool set = av_opt_set_int(context, "srcw", width, 0) >= 0 && av_opt_set_int(context, "srch", height, 0) >= 0 &&
                     av_opt_set_int(context, "dstw", targetWidth, 0) >= 0 &&
                     av_opt_set_int(context, "dsth", targetHeight, 0) >= 0 &&
                     av_opt_set_int(context, "src_format", source, 0) >= 0 &&
                     av_opt_set_int(context, "dst_format", target, 0) >= 0 &&
                     av_opt_set_int(context, "sws_flags", kScaleFlags, 0) >= 0 &&
                     av_opt_set_int(context, "threads", threads, 0) >= 0;
    if (!set || sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    return context;
}

}  // namespace

SwsContext* FrameConverter::Prepare(SwsPtr& context, Key& current, const Key& wanted, bool toRgb) const {
    if (context && current == wanted) return context.get();
    const auto format = static_cast<AVPixelFormat>(wanted.format);
    const AVPixelFormat source = toRgb ? format : AV_PIX_FMT_BGR24;
    const AVPixelFormat target = toRgb ? AV_PIX_FMT_BGR24 : format;
    context.reset(
        NewContext(wanted.width, wanted.height, source, wanted.targetWidth, wanted.targetHeight, target, m_threads));
    if (!context) throw MediaError(std::string("cannot convert between ") + av_get_pix_fmt_name(format) + " and BGR24");
    // The colour matrix of the YUV side (sws_getCoefficients takes the
    // AVColorSpace numbering); RGB is always full range. Set after
    // sws_init_context, which gives it to the slice threads' contexts too.
    const int* matrix = sws_getCoefficients(wanted.space);
    const int fullRange = IsFullRange(format, static_cast<AVColorRange>(wanted.range)) ? 1 : 0;
    if (toRgb)
        sws_setColorspaceDetails(context.get(), matrix, fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
    else
        sws_setColorspaceDetails(context.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1, matrix, fullRange, 0,
                                 1 << 16, 1 << 16);
    current = wanted;
    return context.get();
}

void FrameConverter::ToEngine(const AVFrame* frame, EnginePicture& picture) {
    if (picture.Width() != frame->width || picture.Height() != frame->height)
        picture.Resize(frame->width, frame->height);
    const Key key{frame->width, frame->height, frame->format, frame->colorspace, frame->color_range,
                  frame->width, frame->height};
    SwsContext* context = Prepare(m_toEngine, m_toEngineKey, key, true);
    const FramePtr target = Wrap(picture, frame->width, frame->height);
    if (sws_scale_frame(context, target.get(), frame) < 0)
        throw MediaError("cannot convert a decoded frame to BGR24");
}

void FrameConverter::FromEngine(const EnginePicture& picture, const EncoderFormat& t, AVFrame* frame) {
    if (!frame->data[0]) {
        frame->format = t.format;
        frame->width = t.width;
        frame->height = t.height;
        if (av_frame_get_buffer(frame, 0) < 0) throw MediaError("out of memory");
    }
    if (av_frame_make_writable(frame) < 0) throw MediaError("out of memory");
    frame->colorspace = t.space;
    frame->color_range = t.range;
    const bool trim = picture.Width() - t.width >= 0 && picture.Width() - t.width <= 1 &&
                      picture.Height() - t.height >= 0 && picture.Height() - t.height <= 1;
    const int width = trim ? t.width : picture.Width();
    const int height = trim ? t.height : picture.Height();
    const Key key{width, height, t.format, t.space, t.range, t.width, t.height};
    SwsContext* context = Prepare(m_fromEngine, m_fromEngineKey, key, false);
    const FramePtr source = Wrap(picture, width, height);
    if (sws_scale_frame(context, frame, source.get()) < 0)
        throw MediaError(std::string("cannot convert a stabilized frame to ") + av_get_pix_fmt_name(t.format));
}
