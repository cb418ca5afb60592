// IMFMediaEngineEx for the fragments. mingw-w64 ships no mfmediaengine.h:
// the cross build generates one from Wine's IDL (CMakeLists.txt), which
// needs one type that mingw-w64's mfidl.h lacks. Windows SDKs have both.
#pragma once

#include <mfidl.h>

#if defined(__MINGW32__)
typedef enum MF3DVideoOutputType {
    MF3DVideoOutputType_BaseView = 0,
    MF3DVideoOutputType_Stereo = 1
} MF3DVideoOutputType;
#endif

#include <mfmediaengine.h>
