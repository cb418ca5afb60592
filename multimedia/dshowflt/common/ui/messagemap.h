// A window-message map: a page dispatches its dialog's messages through
// ProcessWindowMessage, which reports whether it handled the message and
// leaves the message result in `lResult`.
#pragma once

#include <windows.h>

class CMessageMap {
public:
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) = 0;

protected:
    CMessageMap() = default;
    ~CMessageMap() = default;
};
