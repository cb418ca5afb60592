#include "classfactory.h"

#include "baseobject.h"

namespace MediaFoundationSamples {

ClassFactory::ClassFactory(CreateInstanceFn pfnCreate) : m_pfnCreate(pfnCreate) {}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    // An aggregating caller may only ask for the inner IUnknown; the
    // creators then refuse the aggregation itself.
    if (pUnkOuter && riid != IID_IUnknown) return E_NOINTERFACE;
    return m_pfnCreate(pUnkOuter, riid, ppv);
}

STDMETHODIMP ClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        BaseObject::AddModuleReference();
    else
        BaseObject::ReleaseModuleReference();
    return S_OK;
}

}  // namespace MediaFoundationSamples
