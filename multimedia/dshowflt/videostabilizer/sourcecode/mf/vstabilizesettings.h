// One snapshot of the stabilizer's settings (all but AutoReconnect), as the
// engine binding and the property page use it.
#pragma once

#include <windows.h>

struct IQMFVStabilize;

struct VStabilizeSettings {
    BYTE bEnabled;
    RECT rcRoi;  // picture coordinates, top-down; right and bottom exclusive
    BYTE bROIEnabled;
    INT32 nCoefficients;
    INT32 nQuality;
    INT32 nSmoothingLevel;
    BYTE fillColor[3];  // blue, green, red: the engine's pixel order
    INT32 nLRCropMargin;
    INT32 nTBCropMargin;
    BYTE bCropEnabled;
    INT32 nInterpolation;
    INT32 nClippingOption;

    void SetDefaults();
    // Reads every setting from `pSettings`; a null pointer leaves the record as
    // it is. A getter that fails is reported and leaves its field unchanged.
    void ReadFrom(IQMFVStabilize* pSettings);
    // Writes every setting to `pSettings` as one batch with AutoReconnect off,
    // and turns AutoReconnect on at the end; returns the result of that last call.
    HRESULT WriteTo(IQMFVStabilize* pSettings) const;

    COLORREF FillColorRef() const;
    void SetFillColorRef(COLORREF color);
};
