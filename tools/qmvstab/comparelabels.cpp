/*
 * Draws two words once as 8-bit coverage masks and then blends them into as many frames as are
 * passed in. The constructor picks font size and margin from the picture's height, and Render
 * measures and draws each word with cairo and copies the result into a plain byte vector. After
 * that no cairo object is left, so DrawOn needs only the masks and the picture's BGR24 rows.
 */
#include "comparelabels.h"

#include "cairoptr.h"
#include "mediaerror.h"

#include <algorithm>
#include <cmath>

namespace {

// A label about a fifteenth of the picture's height, never unreadably small.
double FontSizeFor(int height) { return std::max(9.0, height / 15.0); }

}  // namespace

CompareLabels::CompareLabels(int halfWidth, int height)
    : m_halfWidth(halfWidth), m_margin(std::max(2, height / 40)) {
    const double size = FontSizeFor(height);
    m_original = Render("original", size);
    m_stabilized = Render("stabilized", size);
    // Both Render calls have destroyed their surfaces by now, which the release requires.
    ReleaseCairoFontCaches();
}

CompareLabels::Label CompareLabels::Render(const std::string& text, double fontSize) {
    // For a height of 1080 the font size is 72 and pad is 24, so the box is 90 + 2 * 24 = 138
    // pixels high.
    const int pad = static_cast<int>(std::ceil(fontSize / 3));
    cairo_text_extents_t extents{};
    {
        // Measured first on a one-pixel surface.
        CairoSurfacePtr probe(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
        CairoContextPtr cr(cairo_create(probe.get()));
        cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr.get(), fontSize);
        cairo_text_extents(cr.get(), text.c_str(), &extents);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw MediaError(std::string("cannot draw the comparison labels: ") + cairo_status_to_string(cairo_status(cr.get())));
    }
    Label label;
    label.width = static_cast<int>(std::ceil(extents.x_advance)) + 2 * pad;
    label.height = static_cast<int>(std::ceil(fontSize * 1.25)) + 2 * pad;
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, label.width, label.height));
    {
        CairoContextPtr cr(cairo_create(surface.get()));
        cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr.get(), fontSize);
        cairo_font_extents_t font{};
        cairo_font_extents(cr.get(), &font);
        // Cairo places text by its baseline. This one centres the font's ascent plus descent in
        // the space between the pads, so both words sit at the same height whatever letters they
        // have.
        cairo_move_to(cr.get(), pad, pad + (label.height - 2 * pad + font.ascent - font.descent) / 2);
        cairo_show_text(cr.get(), text.c_str());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw MediaError(std::string("cannot draw the comparison labels: ") + cairo_status_to_string(cairo_status(cr.get())));
    }
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!data) throw MediaError("cannot draw the comparison labels");
    label.coverage.resize(static_cast<size_t>(label.width) * label.height);
    // Cairo may pad its rows, so stride can exceed the width; the copy is packed to exactly width
    // bytes a row.
    for (int y = 0; y < label.height; ++y)
        std::copy_n(data + static_cast<size_t>(y) * stride, label.width, label.coverage.begin() + static_cast<size_t>(y) * label.width);
    return label;
}

void CompareLabels::DrawOn(EnginePicture& both) const {
    Blend(both, m_original, 0);
    Blend(both, m_stabilized, m_halfWidth);
}

// The box halves what is under it; the text is white by its coverage. Cut
// at the half's and the picture's edges.
void CompareLabels::Blend(EnginePicture& picture, const Label& label, int left) const {
    // Stops the left label from running into the right half. If the margin leaves no room the
    // count is zero or negative and the loops do nothing.
    const int columns = std::min(label.width, m_halfWidth - m_margin);
    const int rows = std::min(label.height, picture.Height() - m_margin);
    for (int y = 0; y < rows; ++y) {
        unsigned char* row = picture.TopRow(m_margin + y) + 3 * static_cast<size_t>(left + m_margin);
        const unsigned char* coverage = label.coverage.data() + static_cast<size_t>(y) * label.width;
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < 3; ++c) {
                // A value of 200 becomes 100 where coverage is 0, 177 at 128 and 255 at 255. White
                // is the same in each channel, so their order does not matter.
                const int dark = row[3 * x + c] / 2;
                row[3 * x + c] = static_cast<unsigned char>(dark + (255 - dark) * coverage[x] / 255);
            }
    }
}
