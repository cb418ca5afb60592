/*
 * Turns a component title into help addresses and opens the first help that can be found. A title
 * is copied into a local buffer, stripped of characters that names cannot hold, and formatted as a
 * file name, a topic or a web address. ShowHelp tries the online page, then each folder of the
 * registry's path list, then the module's own folder, and reports the missing files if all of
 * these fail. The order of the clean-up steps matters, since one step can remove what another
 * needs or has produced.
 */
#include "pagehelp.h"

#include "makerinfo.h"
#include "pagemodule.h"
#include "uiseams.h"
#include "uniqueregkey.h"

#include <objbase.h>

#include <cwchar>
#include <initializer_list>

namespace pagehelp {
namespace {

// Characters that cannot be part of a file or topic name.
constexpr wchar_t kUnsafeCharacters[] = L"\"()*-/:<>?\\|";
constexpr wchar_t kTransformHelpFile[] = L"QkTransforms.chm";
constexpr wchar_t kFilterHelpFile[] = L"qkfilters.chm";
constexpr size_t kMaxHelpPathBytes = 2600;

// wcschr also finds the terminating zero of the set, so a zero has to be ruled out first.
bool IsIn(wchar_t c, const wchar_t* pszSet) { return c != L'\0' && std::wcschr(pszSet, c) != nullptr; }

// Removes every character of `pszSet` from `psz`, in place.
void RemoveCharacters(LPWSTR psz, const wchar_t* pszSet) {
    // The write position never passes the read position, so one buffer is enough.
    LPWSTR pOut = psz;
    for (LPCWSTR pIn = psz; *pIn; ++pIn)
        if (!IsIn(*pIn, pszSet)) *pOut++ = *pIn;
    *pOut = L'\0';
}

// Replaces every " MF " by one space, in place.
void CollapseMediaFoundationMarker(LPWSTR psz) {
    while (LPWSTR pFound = std::wcsstr(psz, L" MF ")) std::wmemmove(pFound + 1, pFound + 4, std::wcslen(pFound + 4) + 1);
}

// Replaces spaces and `extra` characters by '-', '[' by '(' and ']' by ')'.
void MakeAddressSafe(LPWSTR psz, const wchar_t* pszToDash) {
    for (; *psz; ++psz) {
        if (*psz == L' ' || IsIn(*psz, pszToDash))
            *psz = L'-';
        else if (*psz == L'[')
            *psz = L'(';
        else if (*psz == L']')
            *psz = L')';
    }
}

bool CopyTitle(LPCWSTR pszTitle, LPWSTR pszOut, size_t cch) {
    // Both limits are checked before anything is written: a null or overlong title leaves the
    // output untouched.
    if (!pszTitle || std::wcslen(pszTitle) > kMaxTitle || std::wcslen(pszTitle) >= cch) return false;
    std::wcscpy(pszOut, pszTitle);
    return true;
}

bool FileExists(LPCWSTR pszPath) {
    const DWORD attributes = GetFileAttributesW(pszPath);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The shell reports success as a value above 32; lower values are error codes.
bool ShellOpened(LPCWSTR pszFile) { return uiseams::ShellOpen(pszFile) > 32; }

// The two local help pages of a topic, relative to a help folder.
struct LocalHelpNames {
    wchar_t szPage[MAX_PATH];
    wchar_t szUiPage[MAX_PATH];
};

void MakeLocalHelpNames(LPCWSTR pszTopic, LocalHelpNames* pNames) {
    std::swprintf(pNames->szPage, MAX_PATH, L"Filters\\%ls.htm", pszTopic);
    std::swprintf(pNames->szUiPage, MAX_PATH, L"Filters\\%ls_UI.htm", pszTopic);
}

// Opens the first of the two pages that exists in `pszFolder` (ending in '\').
bool OpenLocalPage(LPCWSTR pszFolder, const LocalHelpNames& names) {
    // The plain page is preferred to the _UI page when both exist.
    for (LPCWSTR pszName : {names.szPage, names.szUiPage}) {
        wchar_t path[MAX_PATH * 2];
        std::swprintf(path, ARRAYSIZE(path), L"%ls%ls", pszFolder, pszName);
        if (FileExists(path)) {
            ShellOpened(path);
            return true;
        }
    }
    return false;
}

// The compiled help of the folder, else one of its two pages.
bool OpenHelpInFolder(LPCWSTR pszFolder, LPCWSTR pszTopic, bool fTransform, const LocalHelpNames& names) {
    wchar_t chm[MAX_PATH * 2];
    std::swprintf(chm, ARRAYSIZE(chm), L"%ls%ls", pszFolder, fTransform ? kTransformHelpFile : kFilterHelpFile);
    if (FileExists(chm)) {
        wchar_t topic[MAX_PATH * 3];
        // HTML Help addresses a page inside a compiled file as the file's path, two colons and the
        // inner path with forward slashes.
        std::swprintf(topic, ARRAYSIZE(topic), L"%ls::/Filters/%ls.htm", chm, pszTopic);
        uiseams::OpenHtmlHelpTopic(topic);
        return true;
    }
    return OpenLocalPage(pszFolder, names);
}

// The registry's help path list; false when it cannot be read.
bool ReadHelpPath(LPWSTR pszPath, DWORD cbPath) {
    CUniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, makerinfo::kHelpPathKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    // One character is held back for the zero written below, since registry strings may be stored
    // without one. A value too long for the buffer fails the query and counts as unreadable.
    DWORD cb = cbPath - sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), makerinfo::kHelpPathValue, nullptr, &type, reinterpret_cast<BYTE*>(pszPath),
                         &cb) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    pszPath[cb / sizeof(wchar_t)] = L'\0';
    return true;
}

// Tries each folder of the ';'-separated list in turn.
bool OpenHelpOnPath(LPWSTR pszList, LPCWSTR pszTopic, bool fTransform, const LocalHelpNames& names) {
    for (LPWSTR pszFolder = pszList; *pszFolder;) {
        LPWSTR pszEnd = std::wcschr(pszFolder, L';');
        LPWSTR pszNext = pszEnd ? pszEnd + 1 : pszFolder + std::wcslen(pszFolder);
        // The list is cut up in place, so the caller cannot use it again afterwards. The next
        // entry's address was taken above, before the cut.
        if (pszEnd) *pszEnd = L'\0';
        wchar_t folder[MAX_PATH * 2];
        const size_t cch = std::wcslen(pszFolder);
        std::swprintf(folder, ARRAYSIZE(folder), L"%ls%ls", pszFolder,
                      (cch > 0 && pszFolder[cch - 1] == L'\\') ? L"" : L"\\");
        if (OpenHelpInFolder(folder, pszTopic, fTransform, names)) return true;
        pszFolder = pszNext;
    }
    return false;
}

// Drive and directory of the module, with a trailing backslash.
bool ModuleFolder(LPWSTR pszFolder, size_t cch) {
    const DWORD n = GetModuleFileNameW(g_hModule, pszFolder, static_cast<DWORD>(cch));
    // A result as large as the buffer means the path was cut, and a cut path could name the wrong
    // folder.
    if (n == 0 || n >= cch) return false;
    LPWSTR pszSlash = std::wcsrchr(pszFolder, L'\\');
    if (!pszSlash) return false;
    pszSlash[1] = L'\0';
    return true;
}

void ReportMissingHelp(LPCWSTR pszTitle, const LocalHelpNames& names) {
    wchar_t text[MAX_PATH * 3];
    std::swprintf(text, ARRAYSIZE(text),
                  L"The following help files were not found in the help path(s): \n\n- ...\\%ls\n- ...\\%ls\n- "
                  L"...\\qkfilters.chm\n",
                  names.szPage, names.szUiPage);
    uiseams::ShowMessageBox(text, pszTitle, MB_OK);
}

}  // namespace

// The caller frees the result with CoTaskMemFree. Null means that the allocation failed; a title
// that cannot be used gives an empty string instead. The MF marker is kept here, so "Audio MF
// Mixer (x)" becomes "AudioMFMixerx.htm".
LPOLESTR MakeHelpFileName(LPCWSTR pszTitle) {
    auto* pszName = static_cast<LPOLESTR>(CoTaskMemAlloc(MAX_PATH * sizeof(wchar_t)));
    if (!pszName) return nullptr;
    pszName[0] = L'\0';
    wchar_t name[kMaxTitle + 1];
    if (!CopyTitle(pszTitle, name, ARRAYSIZE(name))) return pszName;
    RemoveCharacters(name, L" ");
    RemoveCharacters(name, kUnsafeCharacters);
    std::swprintf(pszName, MAX_PATH, L"%ls.htm", name);
    return pszName;
}

bool MakeHelpTopic(LPCWSTR pszTitle, bool fTransform, LPWSTR pszTopic, size_t cch) {
    if (!CopyTitle(pszTitle, pszTopic, cch)) return false;
    // Has to come before the spaces are removed, because the marker is recognised by them: "Audio
    // MF Mixer" becomes "Audio Mixer" and then "AudioMixer", where the other order would give
    // "AudioMFMixer".
    if (fTransform) CollapseMediaFoundationMarker(pszTopic);
    RemoveCharacters(pszTopic, L" ");
    RemoveCharacters(pszTopic, kUnsafeCharacters);
    return true;
}

bool MakeOnlineHelpAddress(LPCWSTR pszTitle, bool fTransform, LPWSTR pszAddress, size_t cch) {
    wchar_t topic[kMaxTitle + 1];
    if (!CopyTitle(pszTitle, topic, ARRAYSIZE(topic))) return false;
    if (fTransform) CollapseMediaFoundationMarker(topic);
    // Has to come before MakeAddressSafe, because the removed set contains the dash and the
    // parentheses which that step produces. "Mixer 2.0 [x]" becomes "Mixer-2-0-(x)"; in the other
    // order it would end as "Mixer20x".
    RemoveCharacters(topic, kUnsafeCharacters);
    MakeAddressSafe(topic, L".");
    const int n = std::swprintf(pszAddress, cch, L"%lshelp/sdk/%ls/multimedia/%ls/%ls.html", makerinfo::kOnlineHelpRoot,
                                makerinfo::kOnlineHelpVersion, fTransform ? L"transforms" : L"filters", topic);
    // swprintf returns a negative number when the address does not fit.
    return n > 0;
}

int OpenOnlineHelp(LPCWSTR pszTitle, bool fTransform) {
    // The fixed text of a transform's address takes 70 characters, so 128 beyond the longest title
    // leaves room for it and the zero.
    wchar_t address[kMaxTitle + 128];
    if (!MakeOnlineHelpAddress(pszTitle, fTransform, address, ARRAYSIZE(address))) return -2;
    return ShellOpened(address) ? 0 : -1;
}

// Returns 0 when help was found, -2 for a title that cannot be used, -3 when the path list cannot
// be read, and -1 after telling the user which files are missing.
int ShowHelp(LPCWSTR pszTitle, bool fTransform) {
    if (OpenOnlineHelp(pszTitle, fTransform) == 0) return 0;
    wchar_t topic[kMaxTitle + 1];
    if (!MakeHelpTopic(pszTitle, fTransform, topic, ARRAYSIZE(topic))) return -2;

    wchar_t helpPath[kMaxHelpPathBytes / sizeof(wchar_t) + 1];
    if (!ReadHelpPath(helpPath, sizeof(helpPath) - sizeof(wchar_t))) return -3;

    LocalHelpNames names;
    MakeLocalHelpNames(topic, &names);
    if (OpenHelpOnPath(helpPath, topic, fTransform, names)) return 0;

    wchar_t moduleFolder[MAX_PATH];
    // In the module's folder just the two loose pages are looked for, not the compiled help.
    if (ModuleFolder(moduleFolder, ARRAYSIZE(moduleFolder)) && OpenLocalPage(moduleFolder, names)) return 0;

    ReportMissingHelp(pszTitle, names);
    return -1;
}

void MakeLinkAddress(LPCWSTR pszTitle, LPWSTR pszLink, size_t cch) {
    // Keeps at most 100 characters of the title; the zero-filled buffer supplies the end. A null
    // title gives empty campaign and origin values.
    wchar_t name[101] = L"";
    if (pszTitle) std::wcsncpy(name, pszTitle, ARRAYSIZE(name) - 1);
    if (LPWSTR pszParen = std::wcschr(name, L'(')) *pszParen = L'\0';
    // Trailing spaces go before spaces turn into dashes: "AV Mixer 2.0 (Demo)" is cut to "AV Mixer
    // 2.0 ", trimmed, and ends as "AV-Mixer-2-0" without a dash at the end.
    for (size_t n = std::wcslen(name); n > 0 && name[n - 1] == L' '; --n) name[n - 1] = L'\0';
    MakeAddressSafe(name, L"/.");
    std::swprintf(pszLink, cch, L"%ls?utm_source=%ls&utm_medium=about_dialog&utm_campaign=%ls&SrcOrigin=%ls",
                  makerinfo::kWebSite, makerinfo::kLinkSourceTag, name, name);
}

}  // namespace pagehelp
