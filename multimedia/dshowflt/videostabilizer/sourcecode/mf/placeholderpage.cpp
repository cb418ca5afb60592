/*
 * Serves both page classes from one COM object that differs only in its title. The two public
 * creators go through Create, which hands out the first interface. After that GetPageInfo supplies
 * the title, Activate answers E_NOTIMPL, and the remaining page calls keep no state except the
 * site.
 */
#include "placeholderpage.h"

#include <cstring>
#include <cwchar>
#include <new>

HRESULT CPlaceholderPage::CreatePropertyPage(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return Create(L"Video Stabilizer", pUnkOuter, riid, ppv);
}

HRESULT CPlaceholderPage::CreateAboutPage(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return Create(L"About", pUnkOuter, riid, ppv);
}

HRESULT CPlaceholderPage::Create(const wchar_t* pszTitle, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    // The object starts with a count of 1, held by this function. QueryInterface adds the caller's
    // reference and Release drops the local one, so an unsupported riid destroys the page here and
    // leaves *ppv null.
    CPlaceholderPage* pPage = new (std::nothrow) CPlaceholderPage(pszTitle);
    if (!pPage) return E_OUTOFMEMORY;
    const HRESULT hr = pPage->QueryInterface(riid, ppv);
    pPage->Release();
    return hr;
}

STDMETHODIMP CPlaceholderPage::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPage) {
        *ppv = static_cast<IPropertyPage*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPlaceholderPage::AddRef() { return ++m_nRefCount; }

STDMETHODIMP_(ULONG) CPlaceholderPage::Release() {
    // The count is kept in a local because the member is gone after delete.
    const LONG count = --m_nRefCount;
    if (count == 0) delete this;
    return count;
}

STDMETHODIMP CPlaceholderPage::SetPageSite(IPropertyPageSite* pPageSite) {
    // The ComPtr releases the former site and references the new one; a null site just lets go.
    m_pSite = pPageSite;
    return S_OK;
}

STDMETHODIMP CPlaceholderPage::Activate(HWND, LPCRECT, BOOL) { return E_NOTIMPL; }
STDMETHODIMP CPlaceholderPage::Deactivate() { return S_OK; }

STDMETHODIMP CPlaceholderPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (!pPageInfo) return E_POINTER;
    // The title is copied to task memory because the caller frees it with CoTaskMemFree. The size
    // includes the terminator: "About" takes (5 + 1) * 2 = 12 bytes.
    const size_t cb = (wcslen(m_pszTitle) + 1) * sizeof(wchar_t);
    auto* pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(cb));
    if (!pszTitle) return E_OUTOFMEMORY;
    std::memcpy(pszTitle, m_pszTitle, cb);
    *pPageInfo = PROPPAGEINFO();
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = pszTitle;
    return S_OK;
}

STDMETHODIMP CPlaceholderPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects > 0 && !ppUnk) return E_POINTER;
    return S_OK;
}

STDMETHODIMP CPlaceholderPage::Show(UINT) { return S_OK; }
STDMETHODIMP CPlaceholderPage::Move(LPCRECT) { return S_OK; }
// S_FALSE means nothing to apply.
STDMETHODIMP CPlaceholderPage::IsPageDirty() { return S_FALSE; }
STDMETHODIMP CPlaceholderPage::Apply() { return S_OK; }
STDMETHODIMP CPlaceholderPage::Help(LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP CPlaceholderPage::TranslateAccelerator(MSG*) { return S_FALSE; }
