// qmfvstabilize_i.c defines the class, interface and library identifiers
// only. The VSTAB_* keys and MFT_CATEGORY_QUORIN_VIDEO_STABILIZER are
// declared in qmfvstabilize.h with DEFINE_GUID: exactly one source file of
// the program defines them, by including initguid.h first.
#include <initguid.h>

#include "qmfvstabilize.h"
