// The maker's fixed addresses and names, in one place: every address the
// pages open is built from these and from fixed component titles only, and
// every registry key of the maker's components starts with its key.
#pragma once

// Literals, so that keys below the maker's are joined at compile time.
#define QMAKER_NAME L"Quorin Systems, Inc."
#define QMAKER_SOFTWARE_KEY L"SOFTWARE\\" QMAKER_NAME

namespace makerinfo {

constexpr wchar_t kMakerName[] = QMAKER_NAME;
// The web site that the about page's link opens (with query parameters).
constexpr wchar_t kWebSite[] = L"https://www.quorinsystems.com/";
// The link's utm_source tag.
constexpr wchar_t kLinkSourceTag[] = L"qmf_component";
// Online help: root + "help/sdk/" + version + "/multimedia/transforms/" + topic + ".html".
constexpr wchar_t kOnlineHelpRoot[] = L"https://docs.quorinsystems.com/";
constexpr wchar_t kOnlineHelpVersion[] = L"v1";
// HKEY_LOCAL_MACHINE key whose value "Path" lists the local help folders.
constexpr wchar_t kHelpPathKey[] = QMAKER_SOFTWARE_KEY L"\\DShow\\Help";
constexpr wchar_t kHelpPathValue[] = L"Path";
// HKEY_CURRENT_USER key under which each media transform keeps its settings.
#define QMAKER_TRANSFORMS_KEY QMAKER_SOFTWARE_KEY L"\\MF\\Transforms"

}  // namespace makerinfo
