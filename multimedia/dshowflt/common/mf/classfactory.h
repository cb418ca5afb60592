// The class factory of the COM server: one factory object per
// DllGetClassObject call, creating its class through a creator function.
#pragma once

#include "comobject.h"

#include <unknwn.h>

namespace MediaFoundationSamples {

// Creates one object of a class: outer object, interface identifier and
// out-pointer in, the result of querying the new object out.
typedef HRESULT (*CreateInstanceFn)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// Factories do not count as live objects: only LockServer keeps the module.
class ClassFactory : public ComObject<ModuleCount::kNotCounted, IClassFactory> {
public:
    explicit ClassFactory(CreateInstanceFn pfnCreate);

    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    // IClassFactory
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    ~ClassFactory() override = default;

    CreateInstanceFn m_pfnCreate;
};

}  // namespace MediaFoundationSamples
