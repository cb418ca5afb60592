#include "classfactory.h"

#include "baseobject.h"
#include "../debugassert.h"

namespace MediaFoundationSamples {

ClassFactory::ClassFactory(CreateInstanceFn pfnCreate) : m_refCount(1), m_pfnCreate(pfnCreate) {}

STDMETHODIMP ClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef() { return InterlockedIncrement(&m_refCount); }

STDMETHODIMP_(ULONG) ClassFactory::Release() {
    QASSERT(m_refCount >= 0);
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) delete this;
    return count;
}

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
