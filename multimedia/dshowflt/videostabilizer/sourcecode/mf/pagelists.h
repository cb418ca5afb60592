// The entries of the stabilizer page's drop-down lists: the text shown and
// the setting's value it stands for.
#pragma once

#include <windows.h>

#include <cstddef>

struct PageListEntry {
    const wchar_t* pszText;
    int nValue;
};

struct PageList {
    const PageListEntry* pEntries;
    size_t cEntries;
};

namespace pagelists {

// Empties `hwndList` and fills it with `list`, each entry's value as its item data.
void Fill(HWND hwndList, const PageList& list);
// The index of the first entry with `nValue` as item data; an absent value is
// reported and gives the first entry (-1 for an empty list).
int FindItemData(HWND hwndList, int nValue);
// The same without the report: -1 (no selection) for an absent value.
int FindEntry(HWND hwndList, int nValue);

extern const PageList kQuality;
extern const PageList kSmoothingLevel;
extern const PageList kClipping;
extern const PageList kInterpolation;
extern const PageList kMotionModel;
// The rolling shutter list holds kinds, not values: a readout takes its
// percentage from the edit beside the list.
enum RollingShutterKind { kShutterOff = 0, kShutterAutomatic = 1, kShutterReadout = 2 };
extern const PageList kRollingShutter;

}  // namespace pagelists
