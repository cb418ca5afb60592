// An attribute store that wraps the platform's and tells its owner about
// every write. Reads go straight to the wrapped store; writes take the
// wrapper's own lock, and the notice follows the outermost UnlockStore, so a
// group of writes between LockStore and UnlockStore gives one notice.
#pragma once

#include "comobject.h"
#include "criticalsection.h"
#include "myattributescallback.h"

#include <mfobjects.h>
#include <wrl/client.h>

#include <atomic>

class MyAttributes
    : public MediaFoundationSamples::ComObject<MediaFoundationSamples::ModuleCount::kNotCounted, IMFAttributes> {
public:
    // IMFAttributes, reads and deletions: forwarded, no notice.
    STDMETHODIMP GetItem(REFGUID guidKey, PROPVARIANT* pValue) override;
    STDMETHODIMP GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override;
    STDMETHODIMP CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override;
    STDMETHODIMP Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) override;
    STDMETHODIMP GetUINT32(REFGUID guidKey, UINT32* punValue) override;
    STDMETHODIMP GetUINT64(REFGUID guidKey, UINT64* punValue) override;
    STDMETHODIMP GetDouble(REFGUID guidKey, double* pfValue) override;
    STDMETHODIMP GetGUID(REFGUID guidKey, GUID* pguidValue) override;
    STDMETHODIMP GetStringLength(REFGUID guidKey, UINT32* pcchLength) override;
    STDMETHODIMP GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) override;
    STDMETHODIMP GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) override;
    STDMETHODIMP GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override;
    STDMETHODIMP GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) override;
    STDMETHODIMP GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override;
    STDMETHODIMP GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override;
    STDMETHODIMP DeleteItem(REFGUID guidKey) override;
    STDMETHODIMP DeleteAllItems() override;
    STDMETHODIMP GetCount(UINT32* pcItems) override;
    STDMETHODIMP GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override;
    STDMETHODIMP CopyAllItems(IMFAttributes* pDest) override;

    // IMFAttributes, writes: each one locks, writes, marks the store changed
    // and unlocks (which notifies).
    STDMETHODIMP SetItem(REFGUID guidKey, REFPROPVARIANT Value) override;
    STDMETHODIMP SetUINT32(REFGUID guidKey, UINT32 unValue) override;
    STDMETHODIMP SetUINT64(REFGUID guidKey, UINT64 unValue) override;
    STDMETHODIMP SetDouble(REFGUID guidKey, double fValue) override;
    STDMETHODIMP SetGUID(REFGUID guidKey, REFGUID guidValue) override;
    STDMETHODIMP SetString(REFGUID guidKey, LPCWSTR wszValue) override;
    STDMETHODIMP SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override;
    STDMETHODIMP SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override;

    // IMFAttributes, the wrapper's own recursive lock (not the wrapped store's).
    STDMETHODIMP LockStore() override;
    STDMETHODIMP UnlockStore() override;

    // Not COM: set by the owner right after creation, and cleared by it before
    // it goes away. Null means no notices.
    void SetAttributesCallback(MyAttributesCallback* pCallback) { m_pAttributesCallback = pCallback; }
    // The receiver lowers the flag once it has dealt with the change.
    void ClearChanged() { m_bChanged = 0; }

protected:
    MyAttributes();
    ~MyAttributes() override;

private:
    friend HRESULT CreateMyAttributes(MyAttributes** ppAttributes, UINT32 cInitialSize);

    HRESULT Initialize(UINT32 cInitialSize);
    // Runs one write of the wrapped store as a notifying write.
    template <typename Write>
    HRESULT NotifyingWrite(Write write);
    bool HasStore() const;

    Microsoft::WRL::ComPtr<IMFAttributes> m_pAttributes;
    std::atomic<MyAttributesCallback*> m_pAttributesCallback{nullptr};
    CCriticalSection m_csStore;
    // Depth of m_csStore over all threads, kept beside the section so that
    // UnlockStore can tell whether anyone still holds it.
    std::atomic<LONG> m_nLockDepth{0};
    std::atomic<LONG> m_bChanged{0};
};

// Creates a store with room for `cInitialSize` items, holding one reference
// for the caller.
HRESULT CreateMyAttributes(MyAttributes** ppAttributes, UINT32 cInitialSize);
