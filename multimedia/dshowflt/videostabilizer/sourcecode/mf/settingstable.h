// The stabilizer's settings, described once. Each row gives a property's
// attribute key, dispatch identifier, kind, default, fallback and range, how
// to call its getter and setter on the settings interface, and its field in
// the VStabilizeSettings record. The settings object's accessors,
// ResetToDefaults, and the record's SetDefaults, ReadFrom and WriteTo are all
// driven by these rows; adding a setting is one row here (and its property in
// the IDL).
#pragma once

#include "qmfvstabilize.h"

#include <cstddef>
#include <span>

struct VStabilizeSettings;

enum class SettingKind {
    kFlag,   // VARIANT_BOOL, stored as 0 or 1; any non-zero value is true
    kValue,  // long or enumeration, stored as its 32-bit pattern
    kColor,  // OLE_COLOR, translated and stored as a COLORREF
};

// How a setter treats a value outside [minimum, maximum].
enum class SettingRange {
    kStoredAsGiven,  // the engine binding deals with it
    kRejected,       // the setter fails with E_INVALIDARG and stores nothing
};

// Rows in the order ResetToDefaults writes them.
enum SettingId : size_t {
    kSettingEnabled,
    kSettingROITop,
    kSettingROILeft,
    kSettingROIBottom,
    kSettingROIRight,
    kSettingROIEnabled,
    kSettingEstimationCoefficients,
    kSettingEstimationQuality,
    kSettingSmoothingLevel,
    kSettingFillColor,
    kSettingLRCropMargin,
    kSettingTBCropMargin,
    kSettingCropEnabled,
    kSettingInterpolation,
    kSettingClippingOption,
    kSettingStabilizationMode,
    kSettingAutoZoom,
    kSettingMaxZoom,
    kSettingThreads,
    kSettingLatency,
    kSettingMotionModel,
    kSettingRollingShutter,
    kSettingAutoReconnect,
    kSettingCount
};

// The interface a property belongs to, and the interfaces of one object
// (an object of an older version may lack IQMFVStabilize2 or IQMFVStabilize3).
enum class SettingInterface { kIQMFVStabilize, kIQMFVStabilize2, kIQMFVStabilize3 };

struct SettingsInterfaces {
    IQMFVStabilize* pSettings = nullptr;
    IQMFVStabilize2* pSettings2 = nullptr;
    IQMFVStabilize3* pSettings3 = nullptr;

    bool Has(SettingInterface itf) const {
        switch (itf) {
            case SettingInterface::kIQMFVStabilize: return pSettings != nullptr;
            case SettingInterface::kIQMFVStabilize2: return pSettings2 != nullptr;
            case SettingInterface::kIQMFVStabilize3: return pSettings3 != nullptr;
        }
        return false;
    }
};

struct SettingDescriptor {
    const char* name;  // the property's name
    SettingInterface itf;
    const GUID* key;   // its UINT32 item in the settings store
    DISPID dispid;
    SettingKind kind;
    UINT32 defaultValue;  // ResetToDefaults and VStabilizeSettings::SetDefaults
    UINT32 fallback;      // what the getter gives while the key cannot be read
    INT32 minimum;
    INT32 maximum;
    SettingRange range;
    // get_ takes no m_csSettings (a single store read needs no lock of ours).
    bool unlockedGet;
    // The property through the interface, as the stored 32-bit pattern; flags
    // go in and come out as VARIANT_BOOL values.
    HRESULT (*get)(const SettingsInterfaces&, UINT32* pValue);
    HRESULT (*put)(const SettingsInterfaces&, UINT32 value);
    // Its field in VStabilizeSettings; null for AutoReconnect, which the
    // record does not hold.
    UINT32 (*load)(const VStabilizeSettings&);
    void (*store)(VStabilizeSettings&, UINT32 value);
};

// Every row, in ResetToDefaults order (SettingId).
std::span<const SettingDescriptor> AllSettings();
const SettingDescriptor& Setting(SettingId id);
// The rows in dispatch identifier order: the order in which the record reads
// and writes a settings object.
std::span<const SettingDescriptor* const> SettingsInDispatchOrder();
