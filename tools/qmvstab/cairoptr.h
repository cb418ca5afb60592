// Owning pointers for cairo objects, and the release of the font caches
// that cairo and fontconfig otherwise keep for the life of the process.
#pragma once

#include <cairo.h>

#include <memory>

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using CairoContextPtr = std::unique_ptr<cairo_t, CairoContextDeleter>;

// Text is drawn once per run (the plot, the comparison's labels): the caches
// are released afterwards, so the leak checker sees no memory left behind.
// No cairo surface may be alive.
void ReleaseCairoFontCaches();
