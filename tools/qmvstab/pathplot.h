// Draws the camera path as the engine measured it and the smoothed path the
// output follows: x, y (pixels) and angle (degrees) against the frame
// number, one panel each, as an SVG or PNG file (cairo).
#pragma once

#include "shakemeter.h"

#include <string>
#include <vector>

typedef struct _cairo cairo_t;

class PathPlot {
public:
    PathPlot(std::vector<ShakeMeter::PathPoint> measured, std::vector<ShakeMeter::PathPoint> smoothed,
             std::string title, bool angleEstimated);

    // The format follows the extension (.svg or .png). Throws MediaError if
    // the file cannot be written.
    // Messages name the file `shownAs` where given (the user's name for a staged file).
    void Write(const std::string& path, const std::string& shownAs = {}) const;

private:
    struct Panel {
        const char* label;
        double ShakeMeter::PathPoint::*value;
        double top;
    };
    // Where a panel lies on the page and the values and frames it spans.
    struct PanelAxes {
        double left, right, top, bottom;
        double low = 0, high = 0, step = 1, frames = 1;
        double X(double frame) const { return left + (right - left) * frame / frames; }
        double Y(double value) const { return bottom - (bottom - top) * (value - low) / (high - low); }
    };
    void Draw(cairo_t* cr) const;
    void DrawPanel(cairo_t* cr, const Panel& panel) const;
    PanelAxes AxesFor(const Panel& panel) const;
    static void DrawAxes(cairo_t* cr, const PanelAxes& axes, const char* label);
    void DrawLegend(cairo_t* cr) const;

    std::vector<ShakeMeter::PathPoint> m_measured;
    std::vector<ShakeMeter::PathPoint> m_smoothed;
    std::string m_title;
    bool m_angleEstimated;
};
