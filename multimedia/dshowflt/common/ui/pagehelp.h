// Help shared by the property pages: the help file name a page reports, the
// search that opens a component's help (online first, then the help folders
// listed in the registry, then the module's own folder), and the address of
// the maker's web site that an about page links to.
//
// Addresses are built from the fixed title given and the fixed settings of
// makerinfo.h only; the only names read from outside that reach the shell are
// help files that exist in a listed help folder, opened as documents.
#pragma once

#include <windows.h>

#include <objbase.h>

namespace pagehelp {

// Titles and names longer than this are refused.
constexpr size_t kMaxTitle = MAX_PATH;
constexpr size_t kMaxLink = MAX_PATH;

// The page's help file: the title without spaces and the characters
// " ( ) * - / : < > ? \ |, followed by ".htm", in memory from CoTaskMemAlloc
// (MAX_PATH characters); empty for a null or too long title. Null only when
// the allocation fails.
LPOLESTR MakeHelpFileName(LPCWSTR pszTitle);

// Opens the help of a component: 0 when a help document was opened,
// negative otherwise (-1 not found, -2 title too long, -3 no help path).
// A search that finds nothing tells the user which files it looked for.
int ShowHelp(LPCWSTR pszTitle, bool fTransform);

// Opens the component's page of the online help: 0, or -1 when the shell
// fails, -2 for a too long title.
int OpenOnlineHelp(LPCWSTR pszTitle, bool fTransform);

// The online help address of a component (what OpenOnlineHelp opens) into
// `pszAddress` of `cch` characters; false for a too long title.
bool MakeOnlineHelpAddress(LPCWSTR pszTitle, bool fTransform, LPWSTR pszAddress, size_t cch);

// The topic name of the local help files: " MF " made one space for a
// transform, then spaces and the characters above removed.
bool MakeHelpTopic(LPCWSTR pszTitle, bool fTransform, LPWSTR pszTopic, size_t cch);

// The about link's address for a component title, into `pszLink` of
// `cch` characters (kMaxLink is enough).
void MakeLinkAddress(LPCWSTR pszTitle, LPWSTR pszLink, size_t cch);

}  // namespace pagehelp
