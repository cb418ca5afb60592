/*
 * Routes four user-visible actions through process-wide function pointers that tests can swap.
 * Each public call reads its pointer and runs the replacement, or the platform's own function when
 * the pointer is null. The HTML Help control is loaded only when the platform's help path first
 * runs.
 */
#include "uiseams.h"

#include "uniqueregkey.h"

#include <shellapi.h>

#include <atomic>

namespace uiseams {
namespace {

std::atomic<ShellOpenFn> g_pfnShellOpen{nullptr};
std::atomic<HtmlHelpTopicFn> g_pfnHtmlHelpTopic{nullptr};
std::atomic<MessageBoxFn> g_pfnMessageBox{nullptr};
std::atomic<ChooseColorFn> g_pfnChooseColor{nullptr};

typedef HWND(WINAPI* HtmlHelpWFn)(HWND hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData);
constexpr UINT kHhDisplayTopic = 0;  // HH_DISPLAY_TOPIC
constexpr wchar_t kHtmlHelpControlKey[] = L"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";

// The registered path of the HTML Help control, else its plain file name.
HMODULE LoadHtmlHelpControl() {
    wchar_t path[MAX_PATH] = L"";
    CUniqueRegKey key;
    // Holds back one wchar_t (518 of 520 bytes with MAX_PATH 260), so the zero-filled last element
    // still ends a registry string stored without a terminator. A longer value fails the query and
    // leads to the plain name.
    DWORD cb = sizeof(path) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kHtmlHelpControlKey, 0, KEY_READ, key.Put()) == ERROR_SUCCESS &&
        RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &cb) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && path[0] != L'\0') {
        if (HMODULE hModule = LoadLibraryW(path)) return hModule;
    }
    return LoadLibraryW(L"hhctrl.ocx");
}

INT_PTR PlatformShellOpen(LPCWSTR pszFile) {
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", pszFile, nullptr, nullptr, SW_SHOWNORMAL));
}

// Loaded on first use and kept; without the control, nothing is shown.
void PlatformHtmlHelpTopic(LPCWSTR pszFileAndTopic) {
    // Initialised once even with concurrent callers. A failed load is remembered too, so later
    // calls do not retry; the module is never freed because the pointer leads into it.
    static HtmlHelpWFn s_pfnHtmlHelp = [] {
        HMODULE hModule = LoadHtmlHelpControl();
        return hModule ? reinterpret_cast<HtmlHelpWFn>(reinterpret_cast<void*>(GetProcAddress(hModule, "HtmlHelpW")))
                       : nullptr;
    }();
    if (s_pfnHtmlHelp) s_pfnHtmlHelp(GetDesktopWindow(), pszFileAndTopic, kHhDisplayTopic, 0);
}

int PlatformMessageBox(LPCWSTR pszText, LPCWSTR pszCaption, UINT uType) {
    return MessageBoxW(nullptr, pszText, pszCaption, uType);
}

}  // namespace

INT_PTR ShellOpen(LPCWSTR pszFile) {
    // One load into a local: a setter storing null between the test and the call cannot cause a
    // null call.
    ShellOpenFn pfn = g_pfnShellOpen.load();
    return (pfn ? pfn : &PlatformShellOpen)(pszFile);
}

void OpenHtmlHelpTopic(LPCWSTR pszFileAndTopic) {
    HtmlHelpTopicFn pfn = g_pfnHtmlHelpTopic.load();
    (pfn ? pfn : &PlatformHtmlHelpTopic)(pszFileAndTopic);
}

int ShowMessageBox(LPCWSTR pszText, LPCWSTR pszCaption, UINT uType) {
    MessageBoxFn pfn = g_pfnMessageBox.load();
    return (pfn ? pfn : &PlatformMessageBox)(pszText, pszCaption, uType);
}

BOOL ChooseColour(CHOOSECOLORW* pChoose) {
    ChooseColorFn pfn = g_pfnChooseColor.load();
    // Called directly because ChooseColorW is WINAPI, a different pointer type from ChooseColorFn
    // on 32-bit x86.
    return pfn ? pfn(pChoose) : ChooseColorW(pChoose);
}

// A call that has already loaded the old pointer may still run it after this returns.
void SetShellOpen(ShellOpenFn pfn) { g_pfnShellOpen = pfn; }
void SetHtmlHelpTopic(HtmlHelpTopicFn pfn) { g_pfnHtmlHelpTopic = pfn; }
void SetMessageBox(MessageBoxFn pfn) { g_pfnMessageBox = pfn; }
void SetChooseColor(ChooseColorFn pfn) { g_pfnChooseColor = pfn; }

}  // namespace uiseams
