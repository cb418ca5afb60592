/*
 * Drops cairo's cached fonts before FcFini shuts down the fontconfig they use.
 */
#include "cairoptr.h"

#include <fontconfig/fontconfig.h>

void ReleaseCairoFontCaches() {
    cairo_debug_reset_static_data();
    FcFini();
}
