// The identifiers of qmfvstabilize.h and their values, as the registry and
// the type library show them.
#include "fragments.h"

#include "qmfvstabilize.h"

const StabilizerIdentifier kStabilizerIdentifiers[] = {
    {"CLSID_QMFVStabilize (the transform)", &CLSID_QMFVStabilize, L"{A0A75723-3FDC-49C4-96A9-02213096775B}"},
    {"CLSID_QMFVStabilizePropertyPage", &CLSID_QMFVStabilizePropertyPage, L"{D4442614-792A-4449-AEB6-A550A4B517B9}"},
    {"CLSID_QMFVStabilizeAbout", &CLSID_QMFVStabilizeAbout, L"{7766D605-5F9B-4BA3-86CA-C1A207B393B3}"},
    {"IID_IQMFVStabilize", &IID_IQMFVStabilize, L"{672D4E41-3424-4B62-BAA0-BB0ECE5A7253}"},
    {"IID_IQMFVStabilize2", &IID_IQMFVStabilize2, L"{27E2FA6F-0CF1-4CC0-9A11-5ED77BFD2C9C}"},
    {"LIBID_QMFVStabilizeLib (type library 1.1)", &LIBID_QMFVStabilizeLib, L"{CAA9882E-95ED-422C-BD1F-5C5A39CA7EFE}"},
    {"MFT_CATEGORY_QUORIN_VIDEO_STABILIZER (private category)", &MFT_CATEGORY_QUORIN_VIDEO_STABILIZER,
     L"{BE32F587-66DD-453D-8597-29B13DF77492}"},
};
const size_t kStabilizerIdentifierCount = ARRAYSIZE(kStabilizerIdentifiers);
