// Interlaced pictures made progressive with libavfilter's bwdif, one frame
// out per frame in, before the engine sees them: two fields taken at
// different times would otherwise be stabilized as one picture. Frames not
// marked interlaced pass unchanged; a change of picture size or format
// mid-stream rebuilds the filter after the frames of the old one.
#pragma once

#include "audiotranscoder.h"
#include "ffmpegptr.h"

#include <deque>

class Deinterlacer {
public:
    // Takes `frame`'s reference. Throws MediaError if the filter refuses it.
    void Send(AVFrame* frame);
    // The input has ended: what the filter holds becomes available.
    void Finish();
    // The next deinterlaced frame into `frame`; false if none is ready.
    bool Take(AVFrame* frame);

private:
    void Build(const AVFrame* first);
    void Flush();
    void Pull();

    FilterGraphPtr m_graph;
    AVFilterContext* m_source = nullptr;
    AVFilterContext* m_sink = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_format = -1;
    std::deque<FramePtr> m_ready;
};
