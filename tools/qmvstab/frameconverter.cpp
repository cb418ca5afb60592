#include "frameconverter.h"

#include "mediaerror.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <memory>

namespace {

constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

bool IsFullRange(AVPixelFormat format, AVColorRange range) {
    return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
}

void KeepBuffer(void*, uint8_t*) {}

// The same planes under two names: the J formats are their plain ones in
// full range, and the fourth byte of RGB32 is unused or alpha.
AVPixelFormat PlanesOf(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_BGR0: return AV_PIX_FMT_BGRA;
        default: return format;
    }
}

// The picture's planes in `frame`, its first `height` rows of `width`
// pixels. RGB rows run bottom-up: swscale walks them top-down through a
// negative stride from the top row.
void PointAtPlanes(AVFrame* frame, const EnginePicture& picture, int width, int height) {
    auto* bytes = const_cast<uint8_t*>(picture.Data());
    const vstab::FrameLayout layout = picture.Layout();
    frame->format = AvFormatOf(picture.Format());
    frame->width = width;
    frame->height = height;
    for (int p = 0; p < layout.planeCount; ++p) {
        const vstab::FramePlane& plane = layout.planes[p];
        uint8_t* first = bytes + plane.offset;
        if (layout.bottomUp) {
            frame->data[p] = first + static_cast<size_t>(plane.height - 1) * plane.pitch;
            frame->linesize[p] = -plane.pitch;
        } else {
            frame->data[p] = first;
            frame->linesize[p] = plane.pitch;
        }
    }
}

// The picture's planes as a frame that sws_scale_frame reads or writes in
// place (it uses the frame's buffer rather than allocating one only if the
// frame has one).
FramePtr Wrap(const EnginePicture& picture, int width, int height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw MediaError("out of memory");
    frame->buf[0] =
        av_buffer_create(const_cast<uint8_t*>(picture.Data()), picture.Layout().size, KeepBuffer, nullptr, 0);
    if (!frame->buf[0]) throw MediaError("out of memory");
    PointAtPlanes(frame.get(), picture, width, height);
    return frame;
}

// A picture lent to an encoder, with the way home.
struct LentPicture {
    EnginePicture picture;
    PictureReturn giveBack;
};

// Called by whichever thread drops the last reference to the frame's
// buffer, inside FFmpeg: nothing may be thrown from here.
void ReturnLent(void* opaque, uint8_t*) {
    std::unique_ptr<LentPicture> lent(static_cast<LentPicture*>(opaque));
    try {
        lent->giveBack(std::move(lent->picture));
    } catch (...) {
        // No room to keep it: the picture is freed, the next one allocated anew.
    }
}

// The encoder takes the picture's rows as they lie (top-down, the one or
// two extra samples of an odd size left off).
bool TakesPlanesAsTheyLie(const EnginePicture& picture, const EncoderFormat& t) {
    const int extraColumns = picture.Width() - t.width, extraRows = picture.Height() - t.height;
    return !picture.Layout().bottomUp && PlanesOf(t.format) == AvFormatOf(picture.Format()) && extraColumns >= 0 &&
           extraColumns <= 1 && extraRows >= 0 && extraRows <= 1;
}

// Copies the planes of `from` into `to`, both of `format` and the same size.
void CopyPlanes(const AVFrame* from, AVFrame* to) {
    av_image_copy(to->data, to->linesize, const_cast<const uint8_t**>(from->data), from->linesize,
                  static_cast<AVPixelFormat>(to->format), to->width, to->height);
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

bool IsRgb(AVPixelFormat format) {
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    return layout && (layout->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

vstab::PixelFormat EngineFormatFor(AVPixelFormat decoded) {
    using vstab::PixelFormat;
    switch (PlanesOf(decoded)) {
        case AV_PIX_FMT_YUV420P: return PixelFormat::kI420;
        case AV_PIX_FMT_NV12: return PixelFormat::kNv12;
        case AV_PIX_FMT_YUYV422: return PixelFormat::kYuy2;
        case AV_PIX_FMT_BGRA: return PixelFormat::kBgr32;
        case AV_PIX_FMT_BGR24: return PixelFormat::kBgr24;
        default: break;
    }
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(decoded);
    if (!layout) return PixelFormat::kBgr24;
    if (IsRgb(decoded)) return (layout->flags & AV_PIX_FMT_FLAG_ALPHA) ? PixelFormat::kBgr32 : PixelFormat::kBgr24;
    if (layout->nb_components < 3) return PixelFormat::kBgr24;  // grey
    if (layout->log2_chroma_w == 1 && layout->log2_chroma_h == 1) return PixelFormat::kI420;
    if (layout->log2_chroma_w == 1 && layout->log2_chroma_h == 0) return PixelFormat::kYuy2;
    return PixelFormat::kBgr24;
}

AVPixelFormat AvFormatOf(vstab::PixelFormat format) {
    switch (format) {
        case vstab::PixelFormat::kBgr32: return AV_PIX_FMT_BGRA;
        case vstab::PixelFormat::kNv12: return AV_PIX_FMT_NV12;
        case vstab::PixelFormat::kI420: return AV_PIX_FMT_YUV420P;
        case vstab::PixelFormat::kYuy2: return AV_PIX_FMT_YUYV422;
        default: return AV_PIX_FMT_BGR24;
    }
}

SwsContext* FrameConverter::Prepare(SwsPtr& context, Key& current, const Key& wanted, bool toEngine) const {
    if (context && current == wanted) return context.get();
    const auto format = static_cast<AVPixelFormat>(wanted.format);
    const auto engine = static_cast<AVPixelFormat>(wanted.engineFormat);
    const AVPixelFormat source = toEngine ? format : engine;
    const AVPixelFormat target = toEngine ? engine : format;
    context.reset(
        NewContext(wanted.width, wanted.height, source, wanted.targetWidth, wanted.targetHeight, target, m_threads));
    if (!context)
        throw MediaError(std::string("cannot convert between ") + av_get_pix_fmt_name(format) + " and " +
                         av_get_pix_fmt_name(engine));
    // The colour matrix of the YUV sides (sws_getCoefficients takes the
    // AVColorSpace numbering); RGB is always full range, a YUV engine
    // picture has the frame's matrix and range. Set after sws_init_context,
    // which gives it to the slice threads' contexts too.
    const int* matrix = sws_getCoefficients(wanted.space);
    const int fullRange = IsFullRange(format, static_cast<AVColorRange>(wanted.range)) ? 1 : 0;
    const bool rgbEngine = IsRgb(engine);
    const int* engineMatrix = rgbEngine ? sws_getCoefficients(SWS_CS_DEFAULT) : matrix;
    const int engineRange = rgbEngine ? 1 : fullRange;
    if (toEngine)
        sws_setColorspaceDetails(context.get(), matrix, fullRange, engineMatrix, engineRange, 0, 1 << 16, 1 << 16);
    else
        sws_setColorspaceDetails(context.get(), engineMatrix, engineRange, matrix, fullRange, 0, 1 << 16, 1 << 16);
    current = wanted;
    return context.get();
}

void FrameConverter::ToEngine(const AVFrame* frame, EnginePicture& picture, vstab::PixelFormat format) {
    if (picture.Width() != frame->width || picture.Height() != frame->height || picture.Format() != format)
        picture.Resize(frame->width, frame->height, format);
    const FramePtr target = Wrap(picture, frame->width, frame->height);
    if (PlanesOf(static_cast<AVPixelFormat>(frame->format)) == static_cast<AVPixelFormat>(target->format)) {
        CopyPlanes(frame, target.get());
        return;
    }
    const Key key{frame->width, frame->height, frame->format, frame->colorspace, frame->color_range,
                  frame->width, frame->height, target->format};
    SwsContext* context = Prepare(m_toEngine, m_toEngineKey, key, true);
    if (sws_scale_frame(context, target.get(), frame) < 0)
        throw MediaError(std::string("cannot convert a decoded frame to ") + av_get_pix_fmt_name(AvFormatOf(format)));
}

const EnginePicture& FrameConverter::AsRgb24(const EnginePicture& picture, const EncoderFormat& colours,
                                             EnginePicture& rgb) {
    if (picture.Format() == vstab::PixelFormat::kBgr24) return picture;
    rgb.Resize(picture.Width(), picture.Height());
    const FramePtr source = Wrap(picture, picture.Width(), picture.Height());
    const FramePtr target = Wrap(rgb, rgb.Width(), rgb.Height());
    const Key key{picture.Width(), picture.Height(), source->format, colours.space, colours.range,
                  picture.Width(), picture.Height(), AV_PIX_FMT_BGR24};
    SwsContext* context = Prepare(m_toRgb, m_toRgbKey, key, true);
    if (sws_scale_frame(context, target.get(), source.get()) < 0)
        throw MediaError("cannot convert a picture to BGR24 for the comparison");
    return rgb;
}

FramePtr FrameConverter::Lend(EnginePicture& picture, const EncoderFormat& t, PictureReturn giveBack) {
    if (!TakesPlanesAsTheyLie(picture, t)) return nullptr;
    FramePtr frame(av_frame_alloc());
    auto lent = std::make_unique<LentPicture>(LentPicture{std::move(picture), std::move(giveBack)});
    if (frame)
        frame->buf[0] = av_buffer_create(lent->picture.Data(), lent->picture.Layout().size, ReturnLent, lent.get(), 0);
    if (!frame || !frame->buf[0]) {
        picture = std::move(lent->picture);
        throw MediaError("out of memory");
    }
    PointAtPlanes(frame.get(), lent.release()->picture, t.width, t.height);
    frame->format = t.format;  // the same planes, perhaps under another name (yuvj420p, bgr0)
    frame->colorspace = t.space;
    frame->color_range = t.range;
    return frame;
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
    const FramePtr source = Wrap(picture, width, height);
    if (width == t.width && height == t.height && PlanesOf(t.format) == static_cast<AVPixelFormat>(source->format)) {
        CopyPlanes(source.get(), frame);
        return;
    }
    const Key key{width, height, t.format, t.space, t.range, t.width, t.height, source->format};
    SwsContext* context = Prepare(m_fromEngine, m_fromEngineKey, key, false);
    if (sws_scale_frame(context, frame, source.get()) < 0)
        throw MediaError(std::string("cannot convert a stabilized frame to ") + av_get_pix_fmt_name(t.format));
}
