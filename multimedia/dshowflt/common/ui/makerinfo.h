// The maker's fixed addresses and names, in one place: every address the
// pages open is built from these and from fixed component titles only.
#pragma once

namespace makerinfo {

constexpr wchar_t kMakerName[] = L"Quorin Systems, Inc.";
// The web site that the about page's link opens (with query parameters).
constexpr wchar_t kWebSite[] = L"https://www.quorinsystems.com/";
// The link's utm_source tag.
constexpr wchar_t kLinkSourceTag[] = L"qmf_component";
// Online help: root + "help/sdk/" + version + "/multimedia/transforms/" + topic + ".html".
constexpr wchar_t kOnlineHelpRoot[] = L"https://docs.quorinsystems.com/";
constexpr wchar_t kOnlineHelpVersion[] = L"v1";
// HKEY_LOCAL_MACHINE key whose value "Path" lists the local help folders.
constexpr wchar_t kHelpPathKey[] = L"SOFTWARE\\Quorin Systems, Inc.\\DShow\\Help";
constexpr wchar_t kHelpPathValue[] = L"Path";

}  // namespace makerinfo
