/*
 * Subclasses a property frame's window so that F1 opens the help of the page shown in it.
 * Installing allocates a record with the title and the frame's previous procedure and user data,
 * links it into a list and stores its address in the frame's user data. The window procedure looks
 * the record up for each message, answers WM_HELP itself and forwards the rest. Removal, or the
 * destruction of the frame, restores both values and frees the record.
 */
#include "framehelphook.h"

#include "criticalsection.h"
#include "pagehelp.h"
#include "uiseams.h"

#include <cwchar>
#include <new>

namespace framehelphook {
namespace {

constexpr DWORD kSignature = 0x504C4851;  // "QHLP"

// Attached to the frame's user data while the hook is installed.
struct FrameHelpRecord {
    DWORD dwSignature;
    wchar_t szTitle[MAX_PATH];
    HWND hwndPage;
    WNDPROC pfnPrevProc;
    LONG_PTR prevUserData;
    BOOL fTransform;
    HWND hwndFrame;
    FrameHelpRecord* pNext;  // the process's live records
};

// The user data of a frame is taken for a record only when it is one of
// ours: a foreign pointer is never dereferenced.
CCriticalSection& RecordsLock() {
    static CCriticalSection s_cs;
    return s_cs;
}
FrameHelpRecord* g_pRecords = nullptr;

FrameHelpRecord* FindRecord(HWND hwndFrame) {
    CScopedLock lock(RecordsLock());
    const LONG_PTR userData = GetWindowLongPtrW(hwndFrame, GWLP_USERDATA);
    // The user data is compared as a number with records known to be in the list, and is not
    // followed as a pointer.
    for (FrameHelpRecord* p = g_pRecords; p; p = p->pNext)
        if (p->hwndFrame == hwndFrame && reinterpret_cast<LONG_PTR>(p) == userData && p->dwSignature == kSignature)
            return p;
    return nullptr;
}

void Unlink(FrameHelpRecord* pRecord) {
    CScopedLock lock(RecordsLock());
    for (FrameHelpRecord** pp = &g_pRecords; *pp; pp = &(*pp)->pNext) {
        if (*pp == pRecord) {
            *pp = pRecord->pNext;
            return;
        }
    }
}

void Restore(FrameHelpRecord* pRecord) {
    // The procedure goes back before the user data. In the opposite order, a message arriving in
    // between would reach FrameHelpProc without a record and be swallowed with 0.
    SetWindowLongPtrW(pRecord->hwndFrame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pRecord->pfnPrevProc));
    SetWindowLongPtrW(pRecord->hwndFrame, GWLP_USERDATA, pRecord->prevUserData);
    Unlink(pRecord);
    pRecord->dwSignature = 0;
    delete pRecord;
}

void AnswerHelp(const FrameHelpRecord& record) {
    // The copy lets the record be freed while help or a message box is running: nothing in it is
    // read once ShowHelp has started.
    wchar_t title[MAX_PATH];
    std::wcscpy(title, record.szTitle);
    if (pagehelp::ShowHelp(title, record.fTransform != FALSE) != 0)
        uiseams::ShowMessageBox(L"Can't find help file.", title, MB_OK);
}

LRESULT CALLBACK FrameHelpProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    FrameHelpRecord* pRecord = FindRecord(hwnd);
    if (!pRecord) return 0;
    if (uMsg == WM_HELP) {
        AnswerHelp(*pRecord);
        return TRUE;
    }
    // Read first, because Restore deletes the record and the last message still has to reach the
    // previous procedure.
    const WNDPROC pfnPrev = pRecord->pfnPrevProc;
    if (uMsg == WM_NCDESTROY) Restore(pRecord);  // a frame that goes first takes the hook with it
    return CallWindowProcW(pfnPrev, hwnd, uMsg, wParam, lParam);
}

}  // namespace

HRESULT InstallFrameHelpHook(HWND hwndPage, LPCWSTR pszTitle, bool fTransform) {
    const HWND hwndFrame = GetParent(hwndPage);
    if (!hwndFrame) return E_INVALIDARG;
    if (FindRecord(hwndFrame)) return S_OK;

    auto* pRecord = new (std::nothrow) FrameHelpRecord();
    if (!pRecord) return E_OUTOFMEMORY;
    pRecord->dwSignature = kSignature;
    // Copies at most 259 characters; the record was zero-initialised, so the last element ends a
    // longer title.
    if (pszTitle) std::wcsncpy(pRecord->szTitle, pszTitle, MAX_PATH - 1);
    pRecord->hwndPage = hwndPage;
    pRecord->fTransform = fTransform;
    pRecord->hwndFrame = hwndFrame;
    pRecord->prevUserData = GetWindowLongPtrW(hwndFrame, GWLP_USERDATA);
    {
        CScopedLock lock(RecordsLock());
        pRecord->pNext = g_pRecords;
        g_pRecords = pRecord;
    }
    // Record and user data are in place before the procedure is swapped, so FindRecord succeeds
    // from the first message on.
    SetWindowLongPtrW(hwndFrame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pRecord));
    pRecord->pfnPrevProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwndFrame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FrameHelpProc)));
    return S_OK;
}

HRESULT RemoveFrameHelpHook(HWND hwndPage) {
    // The frame is found through the page's window, so this has to be called while that window
    // still exists.
    const HWND hwndFrame = GetParent(hwndPage);
    if (!hwndFrame) return S_OK;
    if (FrameHelpRecord* pRecord = FindRecord(hwndFrame)) Restore(pRecord);
    return S_OK;
}

bool HasFrameHelpHook(HWND hwndFrame) { return FindRecord(hwndFrame) != nullptr; }

}  // namespace framehelphook
