// The class factory of the COM server: one factory object per
// DllGetClassObject call, creating its class through a creator function.
#pragma once

#include <unknwn.h>

namespace MediaFoundationSamples {

// Creates one object of a class: outer object, interface identifier and
// out-pointer in, the result of querying the new object out.
typedef HRESULT (*CreateInstanceFn)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

class ClassFactory : public IClassFactory {
public:
    explicit ClassFactory(CreateInstanceFn pfnCreate);

    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    virtual ~ClassFactory() = default;

    LONG m_refCount;
    CreateInstanceFn m_pfnCreate;
};

}  // namespace MediaFoundationSamples
