/*
 * Wraps an attribute store so that writes through the Set methods tell a callback. Reads,
 * deletions and copies go straight to the wrapped store, while a Set call runs between LockStore
 * and UnlockStore and marks the object changed. The notice goes out at the UnlockStore that ends
 * the outermost lock, so a caller can group several writes under one lock. CreateMyAttributes
 * builds the store before it hands the object out; without a store, reads and writes return
 * E_UNEXPECTED.
 */
#include "myattributes.h"

#include "debugassert.h"
#include "platformseam.h"

#include <mfapi.h>

#include <new>

// On success the caller holds the reference; if the allocation or Initialize fails, the output
// stays null.
HRESULT CreateMyAttributes(MyAttributes** ppAttributes, UINT32 cInitialSize) {
    if (!ppAttributes) return E_POINTER;
    *ppAttributes = nullptr;
    MyAttributes* pAttributes = new (std::nothrow) MyAttributes();
    if (!pAttributes) return E_OUTOFMEMORY;
    const HRESULT hr = pAttributes->Initialize(cInitialSize);
    if (FAILED(hr)) {
        // The object is reference counted, so a half-made one is dropped by Release, not delete.
        pAttributes->Release();
        return hr;
    }
    *ppAttributes = pAttributes;
    return S_OK;
}

MyAttributes::MyAttributes() = default;

MyAttributes::~MyAttributes() = default;

// A second call keeps the existing store and ignores cInitialSize.
HRESULT MyAttributes::Initialize(UINT32 cInitialSize) {
    if (m_pAttributes) return S_OK;
    return platformseam::Platform().CreateAttributes(&m_pAttributes, cInitialSize);
}

// Debug builds also report the missing store, which means that Initialize has not succeeded yet.
bool MyAttributes::HasStore() const {
    QASSERT(m_pAttributes);
    return m_pAttributes != nullptr;
}

// Forwarders: the wrapped store is itself safe for concurrent use, so reads
// take no lock of the wrapper.
#define MYATTRIBUTES_FORWARD(call)                 \
    do {                                           \
        if (!HasStore()) return E_UNEXPECTED;      \
        return m_pAttributes->call;                \
    } while (0)

// Arguments are passed on unchecked: the wrapped store answers for null pointers and missing keys,
// and its code is returned unchanged.
STDMETHODIMP MyAttributes::GetItem(REFGUID guidKey, PROPVARIANT* pValue) {
    MYATTRIBUTES_FORWARD(GetItem(guidKey, pValue));
}

STDMETHODIMP MyAttributes::GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) {
    MYATTRIBUTES_FORWARD(GetItemType(guidKey, pType));
}

STDMETHODIMP MyAttributes::CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) {
    MYATTRIBUTES_FORWARD(CompareItem(guidKey, Value, pbResult));
}

STDMETHODIMP MyAttributes::Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) {
    MYATTRIBUTES_FORWARD(Compare(pTheirs, MatchType, pbResult));
}

STDMETHODIMP MyAttributes::GetUINT32(REFGUID guidKey, UINT32* punValue) {
    MYATTRIBUTES_FORWARD(GetUINT32(guidKey, punValue));
}

STDMETHODIMP MyAttributes::GetUINT64(REFGUID guidKey, UINT64* punValue) {
    MYATTRIBUTES_FORWARD(GetUINT64(guidKey, punValue));
}

STDMETHODIMP MyAttributes::GetDouble(REFGUID guidKey, double* pfValue) {
    MYATTRIBUTES_FORWARD(GetDouble(guidKey, pfValue));
}

STDMETHODIMP MyAttributes::GetGUID(REFGUID guidKey, GUID* pguidValue) {
    MYATTRIBUTES_FORWARD(GetGUID(guidKey, pguidValue));
}

STDMETHODIMP MyAttributes::GetStringLength(REFGUID guidKey, UINT32* pcchLength) {
    MYATTRIBUTES_FORWARD(GetStringLength(guidKey, pcchLength));
}

STDMETHODIMP MyAttributes::GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) {
    MYATTRIBUTES_FORWARD(GetString(guidKey, pwszValue, cchBufSize, pcchLength));
}

// The store allocates the string; the caller frees it with CoTaskMemFree.
STDMETHODIMP MyAttributes::GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) {
    MYATTRIBUTES_FORWARD(GetAllocatedString(guidKey, ppwszValue, pcchLength));
}

STDMETHODIMP MyAttributes::GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) {
    MYATTRIBUTES_FORWARD(GetBlobSize(guidKey, pcbBlobSize));
}

STDMETHODIMP MyAttributes::GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) {
    MYATTRIBUTES_FORWARD(GetBlob(guidKey, pBuf, cbBufSize, pcbBlobSize));
}

STDMETHODIMP MyAttributes::GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) {
    MYATTRIBUTES_FORWARD(GetAllocatedBlob(guidKey, ppBuf, pcbSize));
}

STDMETHODIMP MyAttributes::GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) {
    MYATTRIBUTES_FORWARD(GetUnknown(guidKey, riid, ppv));
}

STDMETHODIMP MyAttributes::DeleteItem(REFGUID guidKey) { MYATTRIBUTES_FORWARD(DeleteItem(guidKey)); }

STDMETHODIMP MyAttributes::DeleteAllItems() { MYATTRIBUTES_FORWARD(DeleteAllItems()); }

STDMETHODIMP MyAttributes::GetCount(UINT32* pcItems) { MYATTRIBUTES_FORWARD(GetCount(pcItems)); }

STDMETHODIMP MyAttributes::GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) {
    MYATTRIBUTES_FORWARD(GetItemByIndex(unIndex, pguidKey, pValue));
}

// Writes to pDest, not to this store, so m_bChanged stays as it is.
STDMETHODIMP MyAttributes::CopyAllItems(IMFAttributes* pDest) { MYATTRIBUTES_FORWARD(CopyAllItems(pDest)); }

#undef MYATTRIBUTES_FORWARD

// Each setter passes its store call as `write`. The result is held back until UnlockStore has run,
// so a notice sent there comes before the setter returns.
template <typename Write>
HRESULT MyAttributes::NotifyingWrite(Write write) {
    // Checked before locking, so this early return leaves no lock to undo.
    if (!HasStore()) return E_UNEXPECTED;
    LockStore();
    const HRESULT hr = write(m_pAttributes.Get());
    // Raised also for a failed or unchanged write: the receiver rereads what it needs.
    m_bChanged = 1;
    UnlockStore();
    return hr;
}

// The lambda can capture by reference because NotifyingWrite runs it before returning.
STDMETHODIMP MyAttributes::SetItem(REFGUID guidKey, REFPROPVARIANT Value) {
    return NotifyingWrite([&](IMFAttributes* p) { return p->SetItem(guidKey, Value); });
}

STDMETHODIMP MyAttributes::SetUINT32(REFGUID guidKey, UINT32 unValue) {
    return NotifyingWrite([&](IMFAttributes* p) { return p->SetUINT32(guidKey, unValue); });
}

STDMETHODIMP MyAttributes::SetUINT64(REFGUID guidKey, UINT64 unValue) {
    return NotifyingWrite([&](IMFAttributes* p) { return p->SetUINT64(guidKey, unValue); });
}

STDMETHODIMP MyAttributes::SetDouble(REFGUID guidKey, double fValue) {
    return NotifyingWrite([&](IMFAttributes* p) { return p->SetDouble(guidKey, fValue); });
}

STDMETHODIMP MyAttributes::SetGUID(REFGUID guidKey, REFGUID guidValue) {
    return NotifyingWrite([&](IMFAttributes* p) { return p->SetGUID(guidKey, guidValue); });
}

STDMETHODIMP MyAttributes::SetString(REFGUID guidKey, LPCWSTR wszValue) {
    return NotifyingWrite([&](IMFAttributes* p) { return p->SetString(guidKey, wszValue); });
}

STDMETHODIMP MyAttributes::SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) {
    return NotifyingWrite([&](IMFAttributes* p) { return p->SetBlob(guidKey, pBuf, cbBufSize); });
}

STDMETHODIMP MyAttributes::SetUnknown(REFGUID guidKey, IUnknown* pUnknown) {
    return NotifyingWrite([&](IMFAttributes* p) { return p->SetUnknown(guidKey, pUnknown); });
}

// Each call needs a matching UnlockStore on the same thread. The depth changes only while the
// section is held: here after entering, in UnlockStore before leaving.
STDMETHODIMP MyAttributes::LockStore() {
    m_csStore.Enter();
    ++m_nLockDepth;
    return S_OK;
}

// An outer LockStore makes the depth 1; a setter inside raises it to 2 and back to 1, which sends
// nothing. The outer UnlockStore then brings it to 0 and sends one notice for all the writes.
STDMETHODIMP MyAttributes::UnlockStore() {
    --m_nLockDepth;
    m_csStore.Leave();
    // Tested after leaving: a thread that has entered meanwhile gives the
    // notice at its own final UnlockStore, since m_bChanged stays set.
    if (m_nLockDepth != 0 || !m_bChanged) return S_OK;
    // The pointer is read once for both test and call, and null means nobody is told. A setter
    // used inside the callback reaches this point again and notifies anew, so a callback that
    // writes can recurse.
    if (MyAttributesCallback* pCallback = m_pAttributesCallback) pCallback->AttributesChanged();
    return S_OK;
}
