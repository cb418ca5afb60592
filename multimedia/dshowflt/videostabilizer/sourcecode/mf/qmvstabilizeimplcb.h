// How the settings object tells its transform that the settings changed in a
// way that may change the output frame size. A plain abstract class, not a
// COM interface: the settings object holds it without a reference, and the
// transform detaches it (CQMVStabilizeImpl::DetachCallback) before it goes.
#pragma once

class QMVStabilizeImplCB {
public:
    // Runs on the thread that changed the settings, with no settings lock of
    // the store held; may read settings through IQMFVStabilize.
    virtual void OnSettingsChanged() = 0;

protected:
    ~QMVStabilizeImplCB() = default;
};
