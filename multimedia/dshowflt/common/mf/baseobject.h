// Counts the module's live objects: the COM server may be unloaded only
// while none lives and no client holds a server lock. Header-only, so that
// every library of the module counts into the same variable.
#pragma once

#include <windows.h>

#include <atomic>

namespace MediaFoundationSamples {

class BaseObject {
public:
    BaseObject() { AddModuleReference(); }
    virtual ~BaseObject() { ReleaseModuleReference(); }

    BaseObject(const BaseObject&) = delete;
    BaseObject& operator=(const BaseObject&) = delete;

    // Also used by IClassFactory::LockServer.
    static void AddModuleReference() { ++s_nModuleReferences; }
    static void ReleaseModuleReference() { --s_nModuleReferences; }
    static LONG ModuleReferenceCount() { return s_nModuleReferences.load(); }

private:
    static inline std::atomic<LONG> s_nModuleReferences{0};
};

}  // namespace MediaFoundationSamples
