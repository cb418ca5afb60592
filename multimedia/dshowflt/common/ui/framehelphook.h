// F1 in a property frame: a hook on the frame window (the parent of the
// active page's dialog) that answers WM_HELP with the page's help. One hook
// per frame window; the page that is activated installs it and removes it
// when it is deactivated, so the hook follows the active page.
#pragma once

#include <windows.h>

namespace framehelphook {

// Installs the hook on the parent of `hwndPage` for the component `pszTitle`;
// does nothing when that window already has one. E_OUTOFMEMORY when the
// record cannot be allocated; E_INVALIDARG without a parent window.
HRESULT InstallFrameHelpHook(HWND hwndPage, LPCWSTR pszTitle, bool fTransform);

// Removes the hook from the parent of `hwndPage`, restoring the frame's
// window procedure and user data. S_OK also when there is none.
HRESULT RemoveFrameHelpHook(HWND hwndPage);

// Whether `hwndFrame` carries a hook at the moment.
bool HasFrameHelpHook(HWND hwndFrame);

}  // namespace framehelphook
