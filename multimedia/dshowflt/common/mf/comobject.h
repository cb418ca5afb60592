// IUnknown written once: an object derives from ComObject with the COM
// interfaces it implements, and QueryInterface answers IID_IUnknown (with the
// first of them) and each of them, AddRef and Release keep an interlocked
// count that starts at 1 (the creator's reference), and the last Release
// deletes the object. Interfaces answered in another way (a base interface
// that two listed ones share, another object's interface) are left to
// QueryOtherInterface. A counted object also holds the module's live-object
// count (BaseObject) for its lifetime.
#pragma once

#include "baseobject.h"
#include "debugassert.h"

#include <unknwn.h>

#include <atomic>
#include <type_traits>

namespace MediaFoundationSamples {

enum class ModuleCount {
    kNotCounted,
    kCounted,  // keeps the DLL loaded while the object lives
};

namespace detail {
struct NotCounted {};
}  // namespace detail

template <ModuleCount Counting, typename FirstInterface, typename... OtherInterfaces>
class ComObject : public std::conditional_t<Counting == ModuleCount::kCounted, BaseObject, detail::NotCounted>,
                  public FirstInterface,
                  public OtherInterfaces... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<FirstInterface*>(this);
        } else if (riid == __uuidof(FirstInterface)) {
            *ppv = static_cast<FirstInterface*>(this);
        } else if (!((riid == __uuidof(OtherInterfaces) && (*ppv = static_cast<OtherInterfaces*>(this))) || ...)) {
            return QueryOtherInterface(riid, ppv);
        }
        AddRef();
        return S_OK;
    }

    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_nRefCount); }

    STDMETHODIMP_(ULONG) Release() override {
        const LONG count = --m_nRefCount;
        // Below zero: a Release without a reference to give back (a double
        // release); the object went at the Release that reached zero.
        QASSERT(count >= 0);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

protected:
    virtual ~ComObject() = default;

    // Any identifier the listed interfaces do not answer. The default refuses
    // it; an override answers with an added reference, or sets *ppv to null
    // and returns the refusal.
    virtual HRESULT QueryOtherInterface(REFIID /*riid*/, void** ppv) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    LONG RefCount() const { return m_nRefCount; }

private:
    std::atomic<LONG> m_nRefCount{1};
};

}  // namespace MediaFoundationSamples
