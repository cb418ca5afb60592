// The stabilizer's property page (class QMFVStabilizePropertyPage): edits
// the user-facing settings (all but AutoReconnect and Threads; the mode and
// the zoom of IQMFVStabilize2, and the motion model, rolling shutter and
// latency of IQMFVStabilize3, in a column of their own) in a working copy, applies them to the
// connected settings object as one batch and saves them for the next
// transform.
#pragma once

#include "basepropertypage.h"
#include "messagemap.h"
#include "qmfvstabilize.h"
#include "vstabilizesettings.h"

#include <wrl/client.h>

class CQMVStabilizePrp : public CBasePropertyPage, public CMessageMap {
public:
    // The class factory's creator.
    static HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);

    // IPropertyPage
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;

    // CMessageMap
    BOOL ProcessWindowMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;

protected:
    HRESULT ConnectObject(IUnknown* pUnknown) override;
    HRESULT DisconnectObject() override;
    HRESULT PageActivated() override;
    HRESULT PageDeactivated() override;
    HRESULT ApplyToObject() override;
    LRESULT HandleMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    CQMVStabilizePrp();
    ~CQMVStabilizePrp() override;

    void LoadControls(const VStabilizeSettings& settings);
    void ReadControls(VStabilizeSettings* pSettings) const;
    // IQMFVStabilize3's controls: the motion model, the rolling shutter, the latency.
    void LoadMotionControls(const VStabilizeSettings& settings);
    void ReadMotionControls(VStabilizeSettings* pSettings) const;
    void KeepMotionModelInStep(WORD wId);
    void UpdateEnabling(const VStabilizeSettings& settings);
    void SyncSpinEdits();
    void AttachSpinBuddies();
    void SetDirty();
    void ChooseBackground();
    void SetFillColor(COLORREF crFill);
    void ShowHelpLine(HWND hwnd);
    void CreateBoldFont();
    bool OnCommand(WORD wId, WORD wNotify);
    LRESULT OnCtlColorStatic(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    void SetCheck(int id, bool fChecked);
    bool IsChecked(int id) const;
    void SetSpinPosition(int id, int nPosition);
    int SpinPosition(int id) const;
    int SelectedItemData(int id) const;

    Microsoft::WRL::ComPtr<IQMFVStabilize> m_spIVStabilize;
    VStabilizeSettings m_settings;
    BOOL m_fActive;
    BOOL m_fLoading;
    HFONT m_hBoldFont;
    HBRUSH m_hColorBrush;
    COLORREF m_crFill;
    HWND m_hwndHelpSource;
    wchar_t m_szTitle[MAX_PATH];
};
