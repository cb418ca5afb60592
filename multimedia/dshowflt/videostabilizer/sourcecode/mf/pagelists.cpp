/*
 * Holds the fixed text and value tables of the drop-down lists and moves them into combo boxes.
 * Fill stores each value as item data; the two find functions read that data back from the
 * control, not from the tables, so a list has to be filled before a value is looked up in it.
 */
#include "pagelists.h"

#include "debugassert.h"

namespace pagelists {
namespace {

const PageListEntry kQualityEntries[] = {{L"1 (Highest)", 0}, {L"2", 1}, {L"3", 2}, {L"4 (Lowest)", 3}};
// Values here are not list positions: 24 sits at index 4, so a stored level has to go through a
// find function to become a selection.
const PageListEntry kSmoothingEntries[] = {{L"1", 4},  {L"2", 8},  {L"3", 12}, {L"4", 16},
                                           {L"5", 24}, {L"6", 32}, {L"7", 64}, {L"8", 128}};
const PageListEntry kClippingEntries[] = {{L"Outline", 0}, {L"Crop", 1}, {L"Crop and Stretch", 2}};
// Bicubic is the precise mode's; the classic mode renders it as bilinear.
const PageListEntry kInterpolationEntries[] = {{L"Nearest", 0}, {L"Bilinear", 1}, {L"Bicubic", 2}};
// Similarity is the precise mode's; the classic mode measures it as rotation.
const PageListEntry kMotionModelEntries[] = {{L"Translation", 0}, {L"Rotation", 1}, {L"Similarity", 2}};
const PageListEntry kRollingShutterEntries[] = {
    {L"Off", kShutterOff}, {L"Automatic", kShutterAutomatic}, {L"Readout time", kShutterReadout}};

}  // namespace

// The extern declarations in the header give these const objects external linkage; the counts
// follow the arrays when an entry is added.
const PageList kQuality = {kQualityEntries, ARRAYSIZE(kQualityEntries)};
const PageList kSmoothingLevel = {kSmoothingEntries, ARRAYSIZE(kSmoothingEntries)};
const PageList kClipping = {kClippingEntries, ARRAYSIZE(kClippingEntries)};
const PageList kInterpolation = {kInterpolationEntries, ARRAYSIZE(kInterpolationEntries)};
const PageList kMotionModel = {kMotionModelEntries, ARRAYSIZE(kMotionModelEntries)};
const PageList kRollingShutter = {kRollingShutterEntries, ARRAYSIZE(kRollingShutterEntries)};

void Fill(HWND hwndList, const PageList& list) {
    SendMessageW(hwndList, CB_RESETCONTENT, 0, 0);
    for (size_t i = 0; i < list.cEntries; ++i) {
        const LRESULT index =
            SendMessageW(hwndList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(list.pEntries[i].pszText));
        // The value goes to the index the control returned, since a sorted combo box may not
        // insert at i; a negative index means the text was not added.
        if (index >= 0) SendMessageW(hwndList, CB_SETITEMDATA, static_cast<WPARAM>(index), list.pEntries[i].nValue);
    }
}

int FindEntry(HWND hwndList, int nValue) {
    const int count = static_cast<int>(SendMessageW(hwndList, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (static_cast<int>(SendMessageW(hwndList, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == nValue) return i;
    return -1;
}

int FindItemData(HWND hwndList, int nValue) {
    const int index = FindEntry(hwndList, nValue);
    if (index >= 0) return index;
    QASSERT_REPORT("FALSE");
    return SendMessageW(hwndList, CB_GETCOUNT, 0, 0) > 0 ? 0 : -1;
}

}  // namespace pagelists
