/*
 * Renders two series of path points as three stacked line charts on one fixed 900 by 750 page,
 * through cairo. Write picks the surface from the file name, has Draw paint the page, then
 * completes the file and turns a cairo error status into an exception. Draw lays out background,
 * title and legend and gives each Panel to DrawPanel, where a pointer to member selects the value
 * to plot, so one routine serves x, y and angle. The ranges from AxesFor must be in place before
 * anything is drawn in a panel, because the mapping from frame and value to page coordinates
 * divides by them.
 */
#include "pathplot.h"

#include "cairoptr.h"
#include "mediaerror.h"

#include <cairo-svg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr double kWidth = 900, kHeight = 750;
// Three panels and two gaps below the first top end at 70 + 3 * 180 + 2 * 45 = 700, leaving 50 for
// the frame numbers (15 under a panel) and the word "frame" (30 under). A gap has to hold those 30
// as well.
constexpr double kLeft = 80, kRight = 20, kPanelHeight = 180, kPanelGap = 45;
constexpr double kFirstPanelTop = 70;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kMeasuredColour = {0.80, 0.25, 0.15};
constexpr Rgb kSmoothedColour = {0.10, 0.35, 0.80};


// A round step giving about `count` ticks over `range`.
double TickStep(double range, int count) {
    const double raw = range / count;
    // The power of ten at or below the raw step. `range` must be above 0, or the logarithm is not
    // finite; AxesFor keeps the value span at 0.1 or more and the frame span at 1 or more.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // A range of 7 in 4 ticks: raw is 1.75, power 1, and 2 is the first multiple that reaches it.
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    // Reached when raw lies above 5 powers: a range of 30 in 4 ticks gives 7.5, so the step is 10.
    return 10 * power;
}

std::string Number(double value) {
    char text[32];
    // Ticks are summed up step by step, so the one at zero may be off by a rounding error and
    // would print as something like -2.8e-17.
    std::snprintf(text, sizeof(text), "%g", std::abs(value) < 1e-12 ? 0.0 : value);
    return text;
}

// `alignX` 0 puts the left edge of the ink at x, 0.5 its middle, 1 its right edge; y is the
// baseline. The bearing is taken off because the ink need not start at the text's origin.
void Text(cairo_t* cr, double x, double y, const std::string& text, double alignX) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_move_to(cr, x - alignX * extents.width - extents.x_bearing, y);
    cairo_show_text(cr, text.c_str());
}

void SetColour(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

}  // namespace

PathPlot::PathPlot(std::vector<ShakeMeter::PathPoint> measured, std::vector<ShakeMeter::PathPoint> smoothed,
                   std::string title, bool angleEstimated)
    : m_measured(std::move(measured)),
      m_smoothed(std::move(smoothed)),
      m_title(std::move(title)),
      m_angleEstimated(angleEstimated) {}

void PathPlot::Write(const std::string& path, const std::string& shownAs) const {
    const std::string& name = shownAs.empty() ? path : shownAs;
    // Decided by the real path, not by `shownAs`, and case-sensitive: a name without this ending
    // gets PNG data.
    const bool svg = path.ends_with(".svg");
    CairoSurfacePtr surface(
        svg ? cairo_svg_surface_create(path.c_str(), kWidth, kHeight)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth), static_cast<int>(kHeight)));
    // Cairo reports a failed creation through the surface's status, not through a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw MediaError("cannot create the plot '" + name + "': " +
                         cairo_status_to_string(cairo_surface_status(surface.get())));
    {
        // The block ends the context's life, and with it its hold on the surface, before the
        // surface is finished.
        CairoContextPtr cr(cairo_create(surface.get()));
        Draw(cr.get());
    }
    cairo_surface_flush(surface.get());
    // An SVG is completed by finishing the surface, so its status counts only after that call; the
    // comma keeps the two in order. The PNG writer returns its own status.
    const cairo_status_t status =
        svg ? (cairo_surface_finish(surface.get()), cairo_surface_status(surface.get()))
            : cairo_surface_write_to_png(surface.get(), path.c_str());
    // The status is already copied, and the release comes before the throw so that a failed write
    // goes through it too.
    surface.reset();
    ReleaseCairoFontCaches();
    if (status != CAIRO_STATUS_SUCCESS)
        throw MediaError("cannot write the plot '" + name + "': " + cairo_status_to_string(status));
}

void PathPlot::Draw(cairo_t* cr) const {
    // A new RGB24 image surface is all zero, which is black, so the page needs its white painted
    // first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, kWidth / 2, 26, m_title, 0.5);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    DrawLegend(cr);
    // The panel tops come to 70, 295 and 520.
    const Panel panels[] = {
        {"x (pixels, right)", &ShakeMeter::PathPoint::x, kFirstPanelTop},
        {"y (pixels, down)", &ShakeMeter::PathPoint::y, kFirstPanelTop + kPanelHeight + kPanelGap},
        {"angle (degrees)", &ShakeMeter::PathPoint::angle, kFirstPanelTop + 2 * (kPanelHeight + kPanelGap)},
    };
    for (const Panel& panel : panels) DrawPanel(cr, panel);
}

void PathPlot::DrawLegend(cairo_t* cr) const {
    cairo_set_font_size(cr, 12);
    const struct {
        const char* name;
        Rgb colour;
    } entries[] = {{"measured path (picture displacement)", kMeasuredColour}, {"smoothed path (output)", kSmoothedColour}};
    double x = kLeft;
    for (const auto& entry : entries) {
        SetColour(cr, entry.colour);
        cairo_set_line_width(cr, 2.5);
        cairo_move_to(cr, x, 46);
        cairo_line_to(cr, x + 30, 46);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        Text(cr, x + 38, 50, entry.name, 0);
        x += 300;
    }
}

void PathPlot::DrawPanel(cairo_t* cr, const Panel& panel) const {
    const PanelAxes axes = AxesFor(panel);
    DrawAxes(cr, axes, panel.label);
    // The axes are drawn by now, so a panel without angle data keeps its frame and place and shows
    // the note instead of two flat curves.
    if (panel.value == &ShakeMeter::PathPoint::angle && !m_angleEstimated) {
        cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
        Text(cr, (axes.left + axes.right) / 2, (axes.top + axes.bottom) / 2,
             "not estimated: translation only (--rotation estimates it)", 0.5);
        return;
    }
    cairo_set_line_width(cr, 1.6);
    // The smoothed path is stroked second and so lies on top where the two meet.
    for (const auto& [path, colour] : {std::pair{&m_measured, kMeasuredColour}, std::pair{&m_smoothed, kSmoothedColour}}) {
        SetColour(cr, colour);
        for (size_t f = 0; f < path->size(); ++f) {
            const double x = axes.X(static_cast<double>(f)), y = axes.Y((*path)[f].*panel.value);
            f == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr);
    }
}

// Value range rounded out to whole ticks over both paths.
PathPlot::PanelAxes PathPlot::AxesFor(const Panel& panel) const {
    // low and high start at 0, so the range takes in zero even if the values run from 40 to 60.
    PanelAxes a{kLeft, kWidth - kRight, panel.top, panel.top + kPanelHeight};
    for (const auto* path : {&m_measured, &m_smoothed})
        for (const auto& p : *path) {
            a.low = std::min(a.low, p.*panel.value);
            a.high = std::max(a.high, p.*panel.value);
        }
    // The least span keeps a flat path from passing a range of 0 to TickStep.
    const double span = std::max(a.high - a.low, panel.value == &ShakeMeter::PathPoint::angle ? 0.1 : 1.0);
    a.step = TickStep(span, 4);
    // Values from -3.2 to 7.9 span 11.1, which gives a step of 5 and an axis from -5 to 10.
    a.low = std::floor(a.low / a.step) * a.step;
    // If all values are 0, both ends round to 0; the extra step keeps high above low, as Y divides
    // by their difference.
    a.high = std::max(a.low + a.step, std::ceil(a.high / a.step) * a.step);
    // N points have N - 1 intervals, which puts the last measured frame on the right edge. The
    // conversion to double comes before the subtraction, so an empty path gives -1 and then 1, not
    // a wrapped unsigned number.
    a.frames = std::max<double>(1, static_cast<double>(m_measured.size()) - 1);
    return a;
}

void PathPlot::DrawAxes(cairo_t* cr, const PanelAxes& a, const char* label) {
    cairo_set_font_size(cr, 11);
    cairo_set_line_width(cr, 1);
    // The half step of slack keeps the top tick when the summed value ends slightly above high.
    for (double v = a.low; v <= a.high + a.step / 2; v += a.step) {  // horizontal grid and value ticks
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, a.left, a.Y(v));
        cairo_line_to(cr, a.right, a.Y(v));
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        Text(cr, a.left - 6, a.Y(v) + 4, Number(v), 1);
    }
    // For 300 points, frames is 299 and the step 50: labels run from 0 to 250, as 300 is past the
    // limit of 299.5.
    const double frameStep = TickStep(a.frames, 10);
    for (double f = 0; f <= a.frames + 0.5; f += frameStep) Text(cr, a.X(f), a.bottom + 15, Number(f), 0.5);
    Text(cr, a.right, a.bottom + 30, "frame", 1);
    cairo_rectangle(cr, a.left, a.top, a.right - a.left, a.bottom - a.top);
    cairo_stroke(cr);
    // Moves the origin to the middle of the panel's height and turns the text to read upwards.
    // Without the restore, whatever is drawn next would be shifted and turned as well.
    cairo_save(cr);
    cairo_translate(cr, 24, (a.top + a.bottom) / 2);
    cairo_rotate(cr, -M_PI / 2);
    Text(cr, 0, 0, label, 0.5);
    cairo_restore(cr);
}
