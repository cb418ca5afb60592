// Storage for every GUID that qmfvstabilize.h declares with DEFINE_GUID: the
// private transform category and the VSTAB_* attribute keys (and the IIDs,
// CLSIDs and LIBID again, as selectany definitions like qmfvstabilize_i.c's).
#include <initguid.h>

#include "qmfvstabilize.h"
