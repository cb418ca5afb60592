/*
 * Runs the property page on which a user edits the stabilizer's settings. ConnectObject copies the
 * object's settings into m_settings, PageActivated shows that copy in the controls, and a user's
 * change goes through OnCommand to SetDirty, which reads the controls back into the copy and greys
 * out what does not apply. ApplyToObject then writes the copy to the object and has it saved.
 * Filling the controls raises the same edit notifications as typing, so m_fLoading and m_fActive
 * keep those from marking the page as changed.
 */
#include "qmvstabilizeprp.h"

#include "componentinfo.h"
#include "debugassert.h"
#include "framehelphook.h"
#include "pagehelp.h"
#include "pagelists.h"
#include "pagemodule.h"
#include "resource.h"
#include "uiseams.h"

#include <commctrl.h>

#include <cwchar>
#include <new>

namespace {

constexpr COLORREF kHelpLineColor = 0xE60000;  // blue 230
constexpr int kMaxRoi = 10000;
constexpr int kMaxMargin = 4999;
constexpr int kMinZoom = 100;
constexpr int kMaxZoom = 200;
// In bytes, not characters: with 2-byte wide characters ShowHelpLine's buffer holds 128, the
// terminator included.
constexpr int kMaxHelpLineBytes = 256;
constexpr int kMinReadout = 1;
// This limit and kMaxLatency come from the engine's own constants, so the range the page offers
// follows the engine's when that changes.
constexpr int kMaxReadout = vstab::EngineSettings::kMaxReadoutPercent;
// What the readout edit shows until a readout time is chosen.
constexpr int kSuggestedReadout = 50;
constexpr int kMaxLatency = vstab::EngineSettings::kMaxLatency;

// Pairs an up-down control with the edit it drives. Both bounds are inclusive and are given to the
// up-down by AttachSpinBuddies; the edit itself knows no range.
struct SpinBuddy {
    int idSpin;
    int idBuddy;
    int nMin;
    int nMax;
};

// In the order SyncSpinEdits walks them.
constexpr SpinBuddy kSpinBuddies[] = {
    {IDC_ROI_TOP_SPIN, IDC_ROI_TOP, 0, kMaxRoi},           {IDC_ROI_LEFT_SPIN, IDC_ROI_LEFT, 0, kMaxRoi},
    {IDC_ROI_BOTTOM_SPIN, IDC_ROI_BOTTOM, 0, kMaxRoi},     {IDC_ROI_RIGHT_SPIN, IDC_ROI_RIGHT, 0, kMaxRoi},
    {IDC_LR_MARGIN_SPIN, IDC_LR_MARGIN, 0, kMaxMargin},    {IDC_TB_MARGIN_SPIN, IDC_TB_MARGIN, 0, kMaxMargin},
    {IDC_MAX_ZOOM_SPIN, IDC_MAX_ZOOM, kMinZoom, kMaxZoom}, {IDC_READOUT_SPIN, IDC_READOUT, kMinReadout, kMaxReadout},
    {IDC_LATENCY_SPIN, IDC_LATENCY, 0, kMaxLatency},
};

// An edit and its up-down are separate windows, and disabling one leaves the other usable, so both
// must be listed.
constexpr int kRoiControls[] = {IDC_ROI_TOP,      IDC_ROI_LEFT,      IDC_ROI_BOTTOM,      IDC_ROI_RIGHT,
                                IDC_ROI_TOP_SPIN, IDC_ROI_LEFT_SPIN, IDC_ROI_BOTTOM_SPIN, IDC_ROI_RIGHT_SPIN};
constexpr int kCropControls[] = {IDC_LR_MARGIN, IDC_TB_MARGIN, IDC_LR_MARGIN_SPIN, IDC_TB_MARGIN_SPIN,
                                 IDC_CLIPPING_LIST};
// Controls that depend on nothing but the processing switch. The switch itself is left out, or
// turning processing off would leave no way to turn it on again.
constexpr int kProcessingControls[] = {
    IDC_DEFAULTS_BUTTON, IDC_INTERPOLATION_LIST, IDC_QUALITY_LIST,         IDC_SMOOTHING_LIST, IDC_CROP_ENABLE,
    IDC_ROTATION_CHECK,  IDC_ROI_ENABLE,         IDC_BACKGROUND_BUTTON,    IDC_COLOR_SWATCH,   IDC_PRECISE_CHECK,
    IDC_AUTO_ZOOM_CHECK, IDC_MOTION_MODEL_LIST,  IDC_ROLLING_SHUTTER_LIST, IDC_LATENCY_CHECK};
// The maximum applies only while the zoom is automatic (in either mode).
constexpr int kZoomControls[] = {IDC_MAX_ZOOM, IDC_MAX_ZOOM_SPIN};
// The readout applies only to a readout time, the frames only to a short latency.
constexpr int kReadoutControls[] = {IDC_READOUT, IDC_READOUT_SPIN};
constexpr int kLatencyControls[] = {IDC_LATENCY, IDC_LATENCY_SPIN};
constexpr int kBoldControls[] = {IDC_INPUT_TITLE, IDC_PROCESSING_TITLE, IDC_OUTPUT_TITLE, IDC_ENABLE_PROCESSING,
                                 IDC_PRECISION_TITLE};

// Custom colours of the colour chooser, shared by every page of the process.
COLORREF g_customColors[16] = {};

// N comes from the array argument, so a list can grow without a count to maintain. An id the
// dialog lacks gives a null window, for which EnableWindow just fails.
template <size_t N>
void EnableControls(HWND hwndDialog, const int (&ids)[N], bool fEnable) {
    for (int id : ids) EnableWindow(GetDlgItem(hwndDialog, id), fEnable);
}

// OnCommand recognises a change by this list and the two below. A control missing from them can
// still be operated, but its change neither marks the page dirty nor reaches m_settings until
// something else reads the controls.
bool IsCheckBox(WORD id) {
    return id == IDC_ENABLE_PROCESSING || id == IDC_ROI_ENABLE || id == IDC_ROTATION_CHECK || id == IDC_CROP_ENABLE ||
           id == IDC_PRECISE_CHECK || id == IDC_AUTO_ZOOM_CHECK || id == IDC_LATENCY_CHECK;
}

bool IsList(WORD id) {
    return id == IDC_QUALITY_LIST || id == IDC_SMOOTHING_LIST || id == IDC_INTERPOLATION_LIST ||
           id == IDC_CLIPPING_LIST || id == IDC_MOTION_MODEL_LIST || id == IDC_ROLLING_SHUTTER_LIST;
}

// The up-downs are not listed: a step on one changes the text of its edit, and the edit's
// EN_CHANGE reports it.
bool IsNumberEdit(WORD id) {
    return id == IDC_ROI_TOP || id == IDC_ROI_LEFT || id == IDC_ROI_BOTTOM || id == IDC_ROI_RIGHT ||
           id == IDC_LR_MARGIN || id == IDC_TB_MARGIN || id == IDC_MAX_ZOOM || id == IDC_READOUT || id == IDC_LATENCY;
}

// The rolling shutter list's entry for a setting's value; -1 (no entry)
// for a value outside the setter's range.
int ShutterKindOf(int nRollingShutter) {
    // With the bounds above, 0 is off, 1 to kMaxReadout is a readout time, and the automatic
    // constant is tested before that range.
    if (nRollingShutter == 0) return pagelists::kShutterOff;
    if (nRollingShutter == vstab::EngineSettings::kReadoutAuto) return pagelists::kShutterAutomatic;
    if (nRollingShutter >= kMinReadout && nRollingShutter <= kMaxReadout) return pagelists::kShutterReadout;
    return -1;
}

// Works in place: the write position never gets ahead of the read position, so "9,999" becomes
// "9999" in the same buffer.
void RemoveCommas(LPWSTR psz) {
    LPWSTR pOut = psz;
    for (LPCWSTR pIn = psz; *pIn; ++pIn)
        if (*pIn != L',') *pOut++ = *pIn;
    *pOut = L'\0';
}

}  // namespace

HRESULT CQMVStabilizePrp::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The page cannot be part of an outer object, so a request to aggregate it is refused before
    // anything is allocated.
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    auto* pPage = new (std::nothrow) CQMVStabilizePrp();
    if (!pPage) return E_OUTOFMEMORY;
    const HRESULT hr = pPage->QueryInterface(riid, ppv);
    // Gives up the creator's reference. After a successful query the caller's reference keeps the
    // page alive; after a failed one this destroys it.
    pPage->Release();
    return hr;
}

CQMVStabilizePrp::CQMVStabilizePrp()
    : CBasePropertyPage(IDD_QMVSTABILIZE_PAGE, IDS_STABILIZER_TITLE),
      m_settings(),
      m_fActive(FALSE),
      m_fLoading(FALSE),
      m_hBoldFont(nullptr),
      m_hColorBrush(nullptr),
      m_crFill(0),
      m_hwndHelpSource(nullptr),
      m_szTitle() {
    // Gives the copy valid values before an object is connected.
    m_settings.SetDefaults();
}

CQMVStabilizePrp::~CQMVStabilizePrp() {
    // The font and the brush are GDI objects owned by the page; nothing else frees them at its
    // end.
    if (m_hBoldFont) DeleteObject(m_hBoldFont);
    if (m_hColorBrush) DeleteObject(m_hColorBrush);
    m_spIVStabilize.Reset();
}

STDMETHODIMP CQMVStabilizePrp::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    const HRESULT hr = CBasePropertyPage::GetPageInfo(pPageInfo);
    if (FAILED(hr)) return hr;
    // By the property page contract the caller frees this string with the COM task allocator. The
    // base call comes first because it fills the structure this line changes.
    pPageInfo->pszHelpFile = pagehelp::MakeHelpFileName(m_szTitle);
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CQMVStabilizePrp::Help(LPCOLESTR /*pszHelpDir*/) {
    pagehelp::ShowHelp(m_szTitle, true);
    // Success tells the property frame that the page showed its help, so the frame does not try
    // the help file from GetPageInfo itself.
    return S_OK;
}

// --- Hooks -----------------------------------------------------------------

HRESULT CQMVStabilizePrp::ConnectObject(IUnknown* pUnknown) {
    if (!pUnknown) return E_POINTER;
    // A page serves one object at a time: DisconnectObject has to come before the next connection.
    QASSERT((IQMFVStabilize*)m_spIVStabilize.Get() == NULL);
    m_spIVStabilize.Reset();
    if (FAILED(pUnknown->QueryInterface(IID_IQMFVStabilize, reinterpret_cast<void**>(m_spIVStabilize.GetAddressOf())))) {
        QASSERT_REPORT("FALSE");
        return E_NOINTERFACE;
    }
    if (!m_spIVStabilize) return E_FAIL;
    std::wcscpy(m_szTitle, kComponentTitle);
    // Takes a snapshot. Later changes made to the object by others do not show on the page, and
    // applying writes the page's values over them.
    m_settings.ReadFrom(m_spIVStabilize.Get());
    m_fActive = FALSE;
    return S_OK;
}

HRESULT CQMVStabilizePrp::DisconnectObject() {
    m_hwndHelpSource = nullptr;
    m_spIVStabilize.Reset();
    return S_OK;
}

HRESULT CQMVStabilizePrp::PageActivated() {
    // Forgets the last control under the cursor, since a window of the new dialog may get the same
    // handle and would then show no help.
    m_hwndHelpSource = nullptr;
    CreateBoldFont();
    LoadControls(m_settings);
    UpdateEnabling(m_settings);
    framehelphook::InstallFrameHelpHook(m_hwndDialog, m_szTitle, true);
    // Set last, so that the edit notifications raised while the controls are filled do not count
    // as the user's changes.
    m_fActive = TRUE;
    return S_OK;
}

HRESULT CQMVStabilizePrp::PageDeactivated() {
    QASSERT(NULL != (IQMFVStabilize*)m_spIVStabilize.Get());
    // Edits not yet applied survive until the page is shown again.
    ReadControls(&m_settings);
    // Undoes the hook PageActivated installed, using the same dialog handle, so it has to run
    // while m_hwndDialog still names that dialog.
    framehelphook::RemoveFrameHelpHook(m_hwndDialog);
    m_fActive = FALSE;
    return S_OK;
}

HRESULT CQMVStabilizePrp::ApplyToObject() {
    if (!m_spIVStabilize) return E_POINTER;
    // Comes before the read so that the edits end up showing the numbers that are applied, not
    // text the up-downs did not accept.
    SyncSpinEdits();
    ReadControls(&m_settings);
    // Failures of the setters are reported by WriteTo; neither reaches the user.
    m_settings.WriteTo(m_spIVStabilize.Get());
    // Follows WriteTo because it saves what the object holds, not what the page holds.
    m_spIVStabilize->SaveAttributes();
    return S_OK;
}

LRESULT CQMVStabilizePrp::HandleMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT lResult = 0;
    const BOOL bRet = ProcessWindowMessage(hwnd, uMsg, wParam, lParam, lResult);
    // ProcessWindowMessage returns TRUE on every path, handing what it does not handle to the base
    // class, so this holds for any message.
    QASSERT(bRet);
    (void)bRet;
    return lResult;
}

// --- Message map -------------------------------------------------------------

BOOL CQMVStabilizePrp::ProcessWindowMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    switch (uMsg) {
    case WM_CTLCOLORSTATIC:
        lResult = OnCtlColorStatic(hwnd, uMsg, wParam, lParam);
        return TRUE;
    case WM_SETCURSOR:
        // wParam is the window under the cursor. The message still goes on to the base class,
        // which leaves the cursor's shape to the default handling.
        ShowHelpLine(reinterpret_cast<HWND>(wParam));
        break;
    case WM_COMMAND:
        // Commands the page does not know fall through to the base class as well.
        if (OnCommand(LOWORD(wParam), HIWORD(wParam))) {
            lResult = 0;
            return TRUE;
        }
        break;
    default:
        break;
    }
    lResult = CBasePropertyPage::HandleMessage(hwnd, uMsg, wParam, lParam);
    return TRUE;
}

LRESULT CQMVStabilizePrp::OnCtlColorStatic(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const LONG_PTR exStyle = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    // With this style the dialog manager steps into the page's controls when the user tabs through
    // the surrounding frame. It is added on the first such message that finds it missing; later
    // ones only test it.
    if (!(exStyle & WS_EX_CONTROLPARENT)) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, exStyle | WS_EX_CONTROLPARENT);
    HDC hdc = reinterpret_cast<HDC>(wParam);
    const HWND hwndStatic = reinterpret_cast<HWND>(lParam);
    const int id = GetDlgCtrlID(hwndStatic);
    // A disabled swatch takes the base class's colours, so it looks inactive instead of showing
    // the fill colour.
    if (id == IDC_COLOR_SWATCH && IsWindowEnabled(hwndStatic)) {
        SetBkMode(hdc, OPAQUE);
        SetBkColor(hdc, m_crFill);
        // The system does not delete a brush returned here. It stays the page's and must outlive
        // the painting.
        return reinterpret_cast<LRESULT>(m_hColorBrush);
    }
    if (id == IDC_HELP_LINE) {
        SetTextColor(hdc, kHelpLineColor);
        SetBkMode(hdc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    return CBasePropertyPage::HandleMessage(hwnd, uMsg, wParam, lParam);
}

bool CQMVStabilizePrp::OnCommand(WORD wId, WORD wNotify) {
    if (wId == IDC_DEFAULTS_BUTTON && wNotify == BN_CLICKED) {
        // Only the page changes; the settings object gets the defaults on Apply.
        VStabilizeSettings defaults;
        defaults.SetDefaults();
        // LoadControls ends with m_fLoading cleared, so the SetDirty after it takes effect and
        // reads the defaults into m_settings. Settings that have no control keep their present
        // value.
        LoadControls(defaults);
        SetDirty();
        return true;
    }
    if (wId == IDC_BACKGROUND_BUTTON && wNotify == BN_CLICKED) {
        ChooseBackground();
        return true;
    }
    if ((IsCheckBox(wId) && wNotify == BN_CLICKED) || (IsList(wId) && wNotify == CBN_SELCHANGE)) {
        // Must come before SetDirty, which reads both the check box and the model list; in the
        // other order m_settings would get a pair that disagrees.
        KeepMotionModelInStep(wId);
        SetDirty();
        return true;
    }
    // Arrives with each keystroke. The text is not tidied here: typing 150 as the maximum zoom
    // passes through 1 and 15, both below the minimum of 100, and rewriting them would disturb the
    // typing.
    if (IsNumberEdit(wId) && wNotify == EN_CHANGE) {
        if (m_fActive) SetDirty();
        return true;
    }
    return false;
}

// --- Controls ----------------------------------------------------------------

void CQMVStabilizePrp::SetDirty() {
    // Ignores changes the page makes itself: while LoadControls runs, and before PageActivated or
    // after PageDeactivated.
    if (m_fLoading || !m_fActive) return;
    m_fDirty = TRUE;
    if (m_pSite) m_pSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    // Refreshes the copy first, because UpdateEnabling decides by the settings and not by the
    // controls.
    ReadControls(&m_settings);
    UpdateEnabling(m_settings);
}

void CQMVStabilizePrp::SetCheck(int id, bool fChecked) {
    // Sets the state without sending BN_CLICKED, so a box set by code does not come back through
    // OnCommand.
    CheckDlgButton(m_hwndDialog, id, fChecked ? BST_CHECKED : BST_UNCHECKED);
}

bool CQMVStabilizePrp::IsChecked(int id) const { return IsDlgButtonChecked(m_hwndDialog, id) == BST_CHECKED; }

void CQMVStabilizePrp::SetSpinPosition(int id, int nPosition) {
    // UDM_SETPOS takes a 16-bit position, enough for the region's limit of 10000. The up-down
    // moves a position outside its range to the nearest bound.
    SendDlgItemMessageW(m_hwndDialog, id, UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(nPosition), 0));
}

int CQMVStabilizePrp::SpinPosition(int id) const {
    // The 32-bit form returns the whole position in the result, with no error flag packed into its
    // upper half as UDM_GETPOS has.
    return static_cast<int>(SendDlgItemMessageW(m_hwndDialog, id, UDM_GETPOS32, 0, 0));
}

int CQMVStabilizePrp::SelectedItemData(int id) const {
    // With nothing selected the index is CB_ERR, and asking for the data of that index gives
    // CB_ERR (-1) again. Callers that want to keep an unlisted value test the selection before
    // they call this.
    const LRESULT index = SendDlgItemMessageW(m_hwndDialog, id, CB_GETCURSEL, 0, 0);
    return static_cast<int>(SendDlgItemMessageW(m_hwndDialog, id, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

void CQMVStabilizePrp::AttachSpinBuddies() {
    for (const SpinBuddy& spin : kSpinBuddies) {
        const HWND hwndSpin = GetDlgItem(m_hwndDialog, spin.idSpin);
        // LoadControls runs again when the user asks for the defaults. An up-down that has its
        // buddy also has its range, so it is left alone.
        if (SendMessageW(hwndSpin, UDM_GETBUDDY, 0, 0)) continue;
        SendMessageW(hwndSpin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(m_hwndDialog, spin.idBuddy)), 0);
        SendMessageW(hwndSpin, UDM_SETRANGE32, spin.nMin, spin.nMax);
    }
}

void CQMVStabilizePrp::LoadControls(const VStabilizeSettings& settings) {
    if (!IsWindow(m_hwndDialog)) {
        QASSERT_REPORT("FALSE");
        return;
    }
    // Setting positions and texts below sends EN_CHANGE. When the defaults are loaded the page is
    // already active, so this flag alone keeps a half-filled page from being read into m_settings.
    m_fLoading = TRUE;
    SetCheck(IDC_ENABLE_PROCESSING, settings.bEnabled != 0);
    const HWND hwndQuality = GetDlgItem(m_hwndDialog, IDC_QUALITY_LIST);
    pagelists::Fill(hwndQuality, pagelists::kQuality);
    SendMessageW(hwndQuality, CB_SETCURSEL, pagelists::FindItemData(hwndQuality, settings.nQuality), 0);
    SetCheck(IDC_ROTATION_CHECK, settings.nCoefficients == 1);
    const HWND hwndSmoothing = GetDlgItem(m_hwndDialog, IDC_SMOOTHING_LIST);
    pagelists::Fill(hwndSmoothing, pagelists::kSmoothingLevel);
    SendMessageW(hwndSmoothing, CB_SETCURSEL, pagelists::FindItemData(hwndSmoothing, settings.nSmoothingLevel), 0);
    SetCheck(IDC_ROI_ENABLE, settings.bROIEnabled != 0);
    // Has to precede the first SetSpinPosition: a position is clamped to the range in force when
    // it is set, and a fresh up-down does not have the ranges of kSpinBuddies yet.
    AttachSpinBuddies();
    SetSpinPosition(IDC_ROI_TOP_SPIN, settings.rcRoi.top);
    SetSpinPosition(IDC_ROI_LEFT_SPIN, settings.rcRoi.left);
    SetSpinPosition(IDC_ROI_BOTTOM_SPIN, settings.rcRoi.bottom);
    SetSpinPosition(IDC_ROI_RIGHT_SPIN, settings.rcRoi.right);
    SetCheck(IDC_CROP_ENABLE, settings.bCropEnabled != 0);
    SetSpinPosition(IDC_LR_MARGIN_SPIN, settings.nLRCropMargin);
    SetSpinPosition(IDC_TB_MARGIN_SPIN, settings.nTBCropMargin);
    const HWND hwndClipping = GetDlgItem(m_hwndDialog, IDC_CLIPPING_LIST);
    pagelists::Fill(hwndClipping, pagelists::kClipping);
    SendMessageW(hwndClipping, CB_SETCURSEL, pagelists::FindItemData(hwndClipping, settings.nClippingOption), 0);
    SetFillColor(settings.FillColorRef());
    const HWND hwndInterpolation = GetDlgItem(m_hwndDialog, IDC_INTERPOLATION_LIST);
    pagelists::Fill(hwndInterpolation, pagelists::kInterpolation);
    // A value the list does not hold (of a later version) shows no entry
    // and is kept unless the user picks one.
    SendMessageW(hwndInterpolation, CB_SETCURSEL, pagelists::FindEntry(hwndInterpolation, settings.nInterpolation), 0);
    SetCheck(IDC_PRECISE_CHECK, settings.nMode == qmvstab_STABILIZATIONMODE_PRECISE);
    SetCheck(IDC_AUTO_ZOOM_CHECK, settings.bAutoZoom != 0);
    SetSpinPosition(IDC_MAX_ZOOM_SPIN, settings.nMaxZoom);
    LoadMotionControls(settings);
    // Still under m_fLoading, since rewriting an edit's text sends EN_CHANGE too.
    SyncSpinEdits();
    m_fLoading = FALSE;
}

// Overwrites the fields that have a control and leaves the rest of *pSettings alone. Without a
// dialog window nothing is changed.
void CQMVStabilizePrp::ReadControls(VStabilizeSettings* pSettings) const {
    if (!IsWindow(m_hwndDialog)) {
        QASSERT_REPORT("FALSE");
        return;
    }
    pSettings->bEnabled = IsChecked(IDC_ENABLE_PROCESSING) ? 1 : 0;
    pSettings->nQuality = SelectedItemData(IDC_QUALITY_LIST);
    // The box tells only rotation from none; which model is meant comes from the list, read in
    // ReadMotionControls.
    pSettings->nCoefficients = IsChecked(IDC_ROTATION_CHECK) ? 1 : 0;
    pSettings->nSmoothingLevel = SelectedItemData(IDC_SMOOTHING_LIST);
    if (SendDlgItemMessageW(m_hwndDialog, IDC_INTERPOLATION_LIST, CB_GETCURSEL, 0, 0) != CB_ERR)
        pSettings->nInterpolation = SelectedItemData(IDC_INTERPOLATION_LIST);
    pSettings->rcRoi.top = SpinPosition(IDC_ROI_TOP_SPIN);
    pSettings->rcRoi.left = SpinPosition(IDC_ROI_LEFT_SPIN);
    pSettings->rcRoi.right = SpinPosition(IDC_ROI_RIGHT_SPIN);
    pSettings->rcRoi.bottom = SpinPosition(IDC_ROI_BOTTOM_SPIN);
    pSettings->bROIEnabled = IsChecked(IDC_ROI_ENABLE) ? 1 : 0;
    pSettings->nLRCropMargin = SpinPosition(IDC_LR_MARGIN_SPIN);
    pSettings->nTBCropMargin = SpinPosition(IDC_TB_MARGIN_SPIN);
    pSettings->bCropEnabled = IsChecked(IDC_CROP_ENABLE) ? 1 : 0;
    pSettings->nClippingOption = SelectedItemData(IDC_CLIPPING_LIST);
    // The swatch is only painted and holds no value, so the colour is taken from the member
    // SetFillColor keeps.
    pSettings->SetFillColorRef(m_crFill);
    pSettings->nMode = IsChecked(IDC_PRECISE_CHECK) ? qmvstab_STABILIZATIONMODE_PRECISE : qmvstab_STABILIZATIONMODE_CLASSIC;
    pSettings->bAutoZoom = IsChecked(IDC_AUTO_ZOOM_CHECK) ? 1 : 0;
    pSettings->nMaxZoom = SpinPosition(IDC_MAX_ZOOM_SPIN);
    ReadMotionControls(pSettings);
}

void CQMVStabilizePrp::LoadMotionControls(const VStabilizeSettings& settings) {
    const HWND hwndModel = GetDlgItem(m_hwndDialog, IDC_MOTION_MODEL_LIST);
    pagelists::Fill(hwndModel, pagelists::kMotionModel);
    SendMessageW(hwndModel, CB_SETCURSEL, pagelists::FindItemData(hwndModel, settings.MotionModel()), 0);
    const HWND hwndShutter = GetDlgItem(m_hwndDialog, IDC_ROLLING_SHUTTER_LIST);
    pagelists::Fill(hwndShutter, pagelists::kRollingShutter);
    const int kind = ShutterKindOf(settings.nRollingShutter);
    SendMessageW(hwndShutter, CB_SETCURSEL, pagelists::FindEntry(hwndShutter, kind), 0);
    // With the shutter off or automatic the readout edit still gets 50, so a user who then picks a
    // readout time starts from 50. A stored 30 is shown as 30.
    SetSpinPosition(IDC_READOUT_SPIN,
                    kind == pagelists::kShutterReadout ? settings.nRollingShutter : kSuggestedReadout);
    // 0 is a latency of its own, so the box is checked from 0 up: 5 checks it and shows 5, while
    // -1 clears it and shows 0 in the disabled edit.
    SetCheck(IDC_LATENCY_CHECK, settings.nLatency >= 0);
    SetSpinPosition(IDC_LATENCY_SPIN, settings.nLatency >= 0 ? settings.nLatency : 0);
}

void CQMVStabilizePrp::ReadMotionControls(VStabilizeSettings* pSettings) const {
    if (SendDlgItemMessageW(m_hwndDialog, IDC_MOTION_MODEL_LIST, CB_GETCURSEL, 0, 0) != CB_ERR)
        pSettings->nMotionModel = SelectedItemData(IDC_MOTION_MODEL_LIST);
    // No entry: a value of a later version, kept unless the user picks one.
    if (SendDlgItemMessageW(m_hwndDialog, IDC_ROLLING_SHUTTER_LIST, CB_GETCURSEL, 0, 0) != CB_ERR) {
        switch (SelectedItemData(IDC_ROLLING_SHUTTER_LIST)) {
            case pagelists::kShutterOff:
                pSettings->nRollingShutter = 0;
                break;
            case pagelists::kShutterAutomatic:
                pSettings->nRollingShutter = vstab::EngineSettings::kReadoutAuto;
                break;
            // The list's remaining entry is the readout time, and the number itself is in the edit
            // beside it.
            default:
                pSettings->nRollingShutter = SpinPosition(IDC_READOUT_SPIN);
                break;
        }
    }
    // A cleared box stores the engine's constant whatever number the edit still shows.
    pSettings->nLatency =
        IsChecked(IDC_LATENCY_CHECK) ? SpinPosition(IDC_LATENCY_SPIN) : vstab::EngineSettings::kHalfWindow;
}

// The rotation check box and the model list show one setting: a click on
// the box picks rotation or translation, a model sets the box.
void CQMVStabilizePrp::KeepMotionModelInStep(WORD wId) {
    if (wId == IDC_ROTATION_CHECK) {
        const int model =
            IsChecked(IDC_ROTATION_CHECK) ? qmvstab_MOTIONMODEL_ROTATION : qmvstab_MOTIONMODEL_TRANSLATION;
        const HWND hwndModel = GetDlgItem(m_hwndDialog, IDC_MOTION_MODEL_LIST);
        // CB_SETCURSEL sends no CBN_SELCHANGE, so the two controls cannot set each other in a
        // loop.
        SendMessageW(hwndModel, CB_SETCURSEL, pagelists::FindItemData(hwndModel, model), 0);
    } else if (wId == IDC_MOTION_MODEL_LIST &&
               SendDlgItemMessageW(m_hwndDialog, IDC_MOTION_MODEL_LIST, CB_GETCURSEL, 0, 0) != CB_ERR) {
        // Any model but translation checks the box, similarity included. Clearing and checking the
        // box afterwards gives rotation, not the model chosen before.
        SetCheck(IDC_ROTATION_CHECK, SelectedItemData(IDC_MOTION_MODEL_LIST) != qmvstab_MOTIONMODEL_TRANSLATION);
    }
}

void CQMVStabilizePrp::UpdateEnabling(const VStabilizeSettings& settings) {
    const bool fEnabled = settings.bEnabled != 0;
    EnableControls(m_hwndDialog, kProcessingControls, fEnabled);
    // Dependent controls need both switches: with processing off they are disabled even while
    // their own box is checked.
    EnableControls(m_hwndDialog, kRoiControls, fEnabled && settings.bROIEnabled != 0);
    EnableControls(m_hwndDialog, kCropControls, fEnabled && settings.bCropEnabled != 0);
    EnableControls(m_hwndDialog, kZoomControls, fEnabled && settings.bAutoZoom != 0);
    EnableControls(m_hwndDialog, kReadoutControls, fEnabled && settings.nRollingShutter >= kMinReadout);
    EnableControls(m_hwndDialog, kLatencyControls, fEnabled && settings.nLatency >= 0);
    // The processing switch stays usable whatever the settings are.
    EnableWindow(GetDlgItem(m_hwndDialog, IDC_ENABLE_PROCESSING), TRUE);
}

// Writes back the value each up-down accepted, clamped to its range.
void CQMVStabilizePrp::SyncSpinEdits() {
    for (const SpinBuddy& spin : kSpinBuddies) {
        const HWND hwndSpin = GetDlgItem(m_hwndDialog, spin.idSpin);
        // Asks the up-down, not the edit, so the number written back is the one ReadControls would
        // store.
        const int nPosition = static_cast<int>(SendMessageW(hwndSpin, UDM_GETPOS32, 0, 0));
        const HWND hwndBuddy = reinterpret_cast<HWND>(SendMessageW(hwndSpin, UDM_GETBUDDY, 0, 0));
        if (!hwndBuddy) continue;
        wchar_t text[MAX_PATH] = L"";
        GetWindowTextW(hwndBuddy, text, MAX_PATH);
        RemoveCommas(text);
        wchar_t formatted[32];
        std::swprintf(formatted, ARRAYSIZE(formatted), L"%d", nPosition);
        // The comparison is made without thousands separators: "9,999" matches 9999 and stays as
        // it is. Writing only on a difference also spares the edit a needless EN_CHANGE and a
        // reset caret.
        if (std::wcscmp(text, formatted) != 0) SetWindowTextW(hwndBuddy, formatted);
    }
}

void CQMVStabilizePrp::SetFillColor(COLORREF crFill) {
    m_crFill = crFill;
    // The old brush is freed before its replacement is made, so the page owns at most one.
    if (m_hColorBrush) DeleteObject(m_hColorBrush);
    m_hColorBrush = CreateSolidBrush(m_crFill);
    // The swatch gets its colour only when it repaints and asks through WM_CTLCOLORSTATIC, so it
    // has to be invalidated after the brush is replaced.
    InvalidateRect(GetDlgItem(m_hwndDialog, IDC_COLOR_SWATCH), nullptr, TRUE);
    UpdateWindow(m_hwndDialog);
}

void CQMVStabilizePrp::ChooseBackground() {
    CHOOSECOLORW choose = {};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = m_hwndDialog;
    choose.rgbResult = m_crFill;
    choose.lpCustColors = g_customColors;
    choose.Flags = CC_RGBINIT | CC_FULLOPEN;
    // A cancelled dialog leaves the colour and the dirty state as they were.
    if (!uiseams::ChooseColour(&choose)) return;
    // Before SetDirty, which copies m_crFill into m_settings.
    SetFillColor(choose.rgbResult);
    SetDirty();
}

void CQMVStabilizePrp::ShowHelpLine(HWND hwnd) {
    // WM_SETCURSOR comes with every mouse move; the string is loaded only when the cursor enters
    // another window.
    if (hwnd == m_hwndHelpSource) return;
    m_hwndHelpSource = hwnd;
    const int id = GetDlgCtrlID(hwnd);
    wchar_t text[kMaxHelpLineBytes / sizeof(wchar_t)] = L"";
    // A control's help text is the string resource with the control's own id. Windows without a
    // positive id, such as plain labels with -1, and ids without a string leave the previous help
    // line standing. Longer strings are cut to fit the buffer.
    if (id > 0 && LoadStringW(g_hModule, static_cast<UINT>(id), text, ARRAYSIZE(text)) > 0)
        SetDlgItemTextW(m_hwndDialog, IDC_HELP_LINE, text);
}

// Derives the bold font from the dialog's own, so face and size match. If a step fails, the
// controls keep the font they have.
void CQMVStabilizePrp::CreateBoldFont() {
    if (m_hBoldFont) DeleteObject(m_hBoldFont);
    m_hBoldFont = nullptr;
    LOGFONTW font = {};
    const HFONT hDialogFont = reinterpret_cast<HFONT>(SendMessageW(m_hwndDialog, WM_GETFONT, 0, 0));
    if (!hDialogFont || !GetObjectW(hDialogFont, sizeof(font), &font)) return;
    font.lfWeight = FW_BOLD;
    m_hBoldFont = CreateFontIndirectW(&font);
    if (!m_hBoldFont) return;
    // WM_SETFONT does not pass ownership: the controls go on using this handle, so it is kept in
    // m_hBoldFont until the next call or the destructor.
    for (int id : kBoldControls)
        SendDlgItemMessageW(m_hwndDialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(m_hBoldFont), TRUE);
}
