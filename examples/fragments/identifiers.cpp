// The identifiers of qmfvstabilize.h and their values, as the registry, the
// type library and the saved settings show them.
#include "fragments.h"

#include "qmfvstabilize.h"

// A const object is local to its source file by default; the extern declaration in fragments.h is
// what lets other files link to it. CheckIdentifiers compares each pair, so a value and its
// constant must change together. The text "type library 1.2)" is matched literally, parenthesis
// included, and has to follow the registered version.
const StabilizerIdentifier kStabilizerIdentifiers[] = {
    {"CLSID_QMFVStabilize (the transform)", &CLSID_QMFVStabilize, L"{A0A75723-3FDC-49C4-96A9-02213096775B}"},
    {"CLSID_QMFVStabilizePropertyPage", &CLSID_QMFVStabilizePropertyPage, L"{D4442614-792A-4449-AEB6-A550A4B517B9}"},
    {"CLSID_QMFVStabilizeAbout", &CLSID_QMFVStabilizeAbout, L"{7766D605-5F9B-4BA3-86CA-C1A207B393B3}"},
    {"IID_IQMFVStabilize", &IID_IQMFVStabilize, L"{672D4E41-3424-4B62-BAA0-BB0ECE5A7253}"},
    {"IID_IQMFVStabilize2", &IID_IQMFVStabilize2, L"{27E2FA6F-0CF1-4CC0-9A11-5ED77BFD2C9C}"},
    {"IID_IQMFVStabilize3", &IID_IQMFVStabilize3, L"{2C36DF33-2CBA-4D12-9C8E-C9877481E2EB}"},
    {"LIBID_QMFVStabilizeLib (type library 1.2)", &LIBID_QMFVStabilizeLib, L"{CAA9882E-95ED-422C-BD1F-5C5A39CA7EFE}"},
    {"MFT_CATEGORY_QUORIN_VIDEO_STABILIZER (private category)", &MFT_CATEGORY_QUORIN_VIDEO_STABILIZER,
     L"{BE32F587-66DD-453D-8597-29B13DF77492}"},
    {"VSTAB_MOTION_MODEL (IQMFVStabilize3::MotionModel)", &VSTAB_MOTION_MODEL,
     L"{256688E0-F2E9-405B-9F84-1CFEDE538F10}"},
    {"VSTAB_ROLLING_SHUTTER (IQMFVStabilize3::RollingShutter)", &VSTAB_ROLLING_SHUTTER,
     L"{D8EED062-A978-45CC-A7EF-0038B4F41567}"},
};
// Counted from the table at compile time, so a new row is checked without another edit.
const size_t kStabilizerIdentifierCount = ARRAYSIZE(kStabilizerIdentifiers);
