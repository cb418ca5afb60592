// One snapshot of the stabilizer's settings (all but AutoReconnect), as the
// engine binding and the property page use it. The fields are described by
// the settings table (settingstable.h), which drives SetDefaults, ReadFrom
// and WriteTo.
#pragma once

#include <enginesettings.h>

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
    // IQMFVStabilize2's settings: an object without that interface leaves
    // them as they are on reading and is not given them on writing.
    INT32 nMode;
    BYTE bAutoZoom;
    INT32 nMaxZoom;  // percent
    // IQMFVStabilize3's.
    INT32 nThreads;  // 0: as many as the usable cores allow
    INT32 nLatency;  // frames, -1 for half the window
    // Refines nCoefficients: similarity where nCoefficients is rotation (see
    // MotionModelOf); the page and the binding read both through MotionModel().
    INT32 nMotionModel;
    INT32 nRollingShutter;  // readout percent, -1 automatic, 0 off

    void SetDefaults();
    // Reads every setting from `pSettings`; a null pointer leaves the record as
    // it is. A getter that fails is reported and leaves its field unchanged.
    void ReadFrom(IQMFVStabilize* pSettings);
    // Writes every setting to `pSettings` as one batch with AutoReconnect off,
    // and turns AutoReconnect on at the end; returns the result of that last call.
    HRESULT WriteTo(IQMFVStabilize* pSettings) const;

    // The engine configuration for width x height frames: the region of
    // interest and the margins made to fit the frame, the maximum zoom and
    // the latency held to the engine's ranges, every other value as it is.
    vstab::EngineSettings ToEngineSettings(int width, int height) const;

    // The model that GlobalEstimationCoefficients and MotionModel describe
    // together. The coefficients decide, since code that knows only them may
    // have changed them since the model was written: translation unless they
    // are rotation (values out of their range included), and then
    // similarity only where the model says so.
    static INT32 MotionModelOf(INT32 coefficients, INT32 model);
    INT32 MotionModel() const { return MotionModelOf(nCoefficients, nMotionModel); }

    COLORREF FillColorRef() const;
    void SetFillColorRef(COLORREF color);
};
