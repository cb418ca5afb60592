// Counts the module's live objects: the COM server may be unloaded only
// while none lives and no client holds a server lock.
#pragma once

#include <windows.h>

namespace MediaFoundationSamples {

class BaseObject {
public:
    BaseObject() { AddModuleReference(); }
    virtual ~BaseObject() { ReleaseModuleReference(); }

    BaseObject(const BaseObject&) = delete;
    BaseObject& operator=(const BaseObject&) = delete;

    // Also used by IClassFactory::LockServer.
    static void AddModuleReference();
    static void ReleaseModuleReference();
    static LONG ModuleReferenceCount();
};

}  // namespace MediaFoundationSamples
