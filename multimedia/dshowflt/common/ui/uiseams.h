// The pages' ways out of the process: the shell's document opener, the HTML
// Help viewer, the message box and the colour chooser. Each goes through one
// replaceable function, so that tests can see what would be opened or shown
// without a browser or a blocking dialog. Null restores the platform's own.
#pragma once

#include <windows.h>

#include <commdlg.h>

namespace uiseams {

// ShellExecuteW(nullptr, "open", pszFile, nullptr, nullptr, SW_SHOWNORMAL);
// its result, above 32 on success.
typedef INT_PTR (*ShellOpenFn)(LPCWSTR pszFile);
// HtmlHelpW(desktop, pszFileAndTopic, HH_DISPLAY_TOPIC, 0).
typedef void (*HtmlHelpTopicFn)(LPCWSTR pszFileAndTopic);
// MessageBoxW without owner.
typedef int (*MessageBoxFn)(LPCWSTR pszText, LPCWSTR pszCaption, UINT uType);
// ChooseColorW.
typedef BOOL (*ChooseColorFn)(CHOOSECOLORW* pChoose);

INT_PTR ShellOpen(LPCWSTR pszFile);
void OpenHtmlHelpTopic(LPCWSTR pszFileAndTopic);
int ShowMessageBox(LPCWSTR pszText, LPCWSTR pszCaption, UINT uType);
BOOL ChooseColour(CHOOSECOLORW* pChoose);

void SetShellOpen(ShellOpenFn pfn);
void SetHtmlHelpTopic(HtmlHelpTopicFn pfn);
void SetMessageBox(MessageBoxFn pfn);
void SetChooseColor(ChooseColorFn pfn);

}  // namespace uiseams
