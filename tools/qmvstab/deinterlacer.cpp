/*
 * Runs decoded frames through a libavfilter graph of source, bwdif and sink, and queues what comes
 * out. Send builds the graph from the first frame, feeds it and drains the sink, so Take only pops
 * the queue. One Send may yield no frame or several, because the filter holds frames back; callers
 * should Take until it returns false, and again after Finish.
 */
#include "deinterlacer.h"

#include "ffmpeglog.h"
#include "mediaerror.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <string>

void Deinterlacer::Build(const AVFrame* first) {
    m_graph.reset(avfilter_graph_alloc());
    if (!m_graph) throw MediaError("out of memory");
    // A numerator of 0 means the aspect ratio is unknown; square pixels are assumed then.
    const AVRational aspect = first->sample_aspect_ratio.num > 0 ? first->sample_aspect_ratio : AVRational{1, 1};
    // The frames carry their own times; the filter only needs a time base.
    const std::string args = "video_size=" + std::to_string(first->width) + "x" + std::to_string(first->height) +
                             ":pix_fmt=" + std::to_string(first->format) + ":time_base=1/90000:pixel_aspect=" +
                             std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
    AVFilterContext* bwdif = nullptr;
    // Keeps an older logged error from being given as the reason for a failure here.
    ClearFfmpegError();
    // send_frame: a frame per frame; interlaced: only frames marked so.
    if (avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                     m_graph.get()) < 0 ||
        avfilter_graph_create_filter(&bwdif, avfilter_get_by_name("bwdif"), "bwdif",
                                     "mode=send_frame:parity=auto:deint=interlaced", nullptr, m_graph.get()) < 0 ||
        avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     m_graph.get()) < 0 ||
        avfilter_link(m_source, 0, bwdif, 0) < 0 || avfilter_link(bwdif, 0, m_sink, 0) < 0 ||
        avfilter_graph_config(m_graph.get(), nullptr) < 0)
        throw MediaError(WithFfmpegReason(std::string("cannot deinterlace ") +
                                          av_get_pix_fmt_name(static_cast<AVPixelFormat>(first->format)) + " pictures"));
    // What Send compares later frames with: the graph is configured for this size and format
    // alone.
    m_width = first->width;
    m_height = first->height;
    m_format = first->format;
}

void Deinterlacer::Send(AVFrame* frame) {
    if (m_graph && (frame->width != m_width || frame->height != m_height || frame->format != m_format)) Flush();
    if (!m_graph) Build(frame);
    frame->pts = frame->best_effort_timestamp;
    if (av_buffersrc_add_frame(m_source, frame) < 0)
        throw MediaError(WithFfmpegReason("cannot deinterlace a frame"));
    Pull();
}

// Ends the current graph; its frames wait in the queue.
void Deinterlacer::Flush() {
    if (!m_graph) return;
    // A null frame tells the source that the stream has ended, so the filter gives up the frames
    // it still holds.
    if (av_buffersrc_add_frame(m_source, nullptr) < 0) throw MediaError("cannot deinterlace the last frames");
    Pull();
    // Also frees the filters m_source and m_sink point to. They are not used again until Build
    // sets them, which the empty m_graph makes the next Send do.
    m_graph.reset();
}

void Deinterlacer::Finish() { Flush(); }

void Deinterlacer::Pull() {
    for (;;) {
        FramePtr out(av_frame_alloc());
        if (!out) throw MediaError("out of memory");
        const int status = av_buffersink_get_frame(m_sink, out.get());
        // EAGAIN means the filter wants more input, EOF that it is drained after a flush; neither
        // is a failure.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) throw MediaError(WithFfmpegReason("cannot deinterlace a frame"));
        out->best_effort_timestamp = out->pts;
        m_ready.push_back(std::move(out));
    }
}

bool Deinterlacer::Take(AVFrame* frame) {
    if (m_ready.empty()) return false;
    // Moves the references without copying pixels. The target is overwritten, not released, so it
    // must come in blank.
    av_frame_move_ref(frame, m_ready.front().get());
    m_ready.pop_front();
    return true;
}
