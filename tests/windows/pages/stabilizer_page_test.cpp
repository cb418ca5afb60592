// The stabilizer page of the DLL on a transform: what it shows, how its
// controls enable each other, what an edit marks and writes, Defaults with
// Apply and with Cancel, and the help line. The precision column edits
// IQMFVStabilize2's settings, and in its motion group IQMFVStabilize3's.
#include "page_test_support.h"

#include <functional>

namespace pagetest {
namespace {

// Drives the stabilizer page through its real controls and compares what it shows and writes with
// the settings object behind it. The fixture owns a host frame, a transform, its settings and at
// most one open page. A typical test writes settings, opens the page, acts on controls, applies,
// and reads everything back into a Settings value for one comparison. Settings the page is to show
// must be written before Open, since a page keeps what it loaded. Table-driven tests open a new
// page for each case, so dirty marks and notice counts start afresh.
enum Id {
    kQuality = 1018,
    kSmoothing = 1020,
    kProcessingTitle = 1027,
    kInputTitle = 1028,
    kRoiTop = 1029,
    kRoiLeft = 1030,
    kRoiBottom = 1031,
    kRoiRight = 1032,
    kOutputTitle = 1033,
    kBackground = 1034,
    kLrMargin = 1035,
    kSwatch = 1036,
    kTbMargin = 1037,
    kInterpolation = 1039,
    kRoiEnable = 1040,
    kCropEnable = 1042,
    kRoiRightSpin = 1043,
    kRoiBottomSpin = 1044,
    kRoiLeftSpin = 1045,
    kRoiTopSpin = 1046,
    kLrSpin = 1047,
    kTbSpin = 1048,
    kRotation = 1050,
    kHelpLine = 1051,
    kClipping = 1052,
    kEnable = 1057,
    kDefaults = 1058,
    kPrecise = 1059,
    kAutoZoom = 1060,
    kMaxZoom = 1061,
    kMaxZoomSpin = 1062,
    kPrecisionTitle = 1063,
    kMotionModel = 1064,
    kRollingShutter = 1065,
    kReadout = 1066,
    kReadoutSpin = 1067,
    kLatencyCheck = 1068,
    kLatency = 1069,
    kLatencySpin = 1070,
};

// Every setting the page edits, read from the settings object.
struct Settings {
    // kDefaultSettings and kOthers fill these fields by position, so the declaration order
    // matters; note top, left, bottom, right. A new field also belongs in both of those, in
    // operator==, PrintTo, Read and Write, or the tests will not notice a change to it.
    VARIANT_BOOL enabled, roiEnabled, cropEnabled;
    long top, left, bottom, right, lrMargin, tbMargin;
    qmvstab_GlobalEstimationCoefficients coefficients;
    qmvstab_GlobalEstimationQuality quality;
    qmvstab_PathSmoothingLevel level;
    // Laid out as a COLORREF, 0x00BBGGRR: 0x00336699 is red 0x99, green 0x66, blue 0x33.
    OLE_COLOR fill;
    qmvstab_InterpolationType interpolation;
    qmvstab_enumClippingOption clipping;
    qmvstab_enumStabilizationMode mode;
    VARIANT_BOOL autoZoom;
    long maxZoom;
    qmvstab_enumMotionModel motionModel;
    // 0 shows as Off and -1 as Automatic; 1 to 100 is a readout time.
    long rollingShutter;
    // -1 leaves the latency check box clear; 0 to 64 checks it and is the number of frames.
    long latency;

    // Compares field by field because the struct has padding: three 2-byte VARIANT_BOOLs are
    // followed by a long, and the bytes between have no defined value for a memory compare.
    bool operator==(const Settings& o) const {
        return enabled == o.enabled && roiEnabled == o.roiEnabled && cropEnabled == o.cropEnabled && top == o.top &&
               left == o.left && bottom == o.bottom && right == o.right && lrMargin == o.lrMargin &&
               tbMargin == o.tbMargin && coefficients == o.coefficients && quality == o.quality && level == o.level &&
               fill == o.fill && interpolation == o.interpolation && clipping == o.clipping && mode == o.mode &&
               autoZoom == o.autoZoom && maxZoom == o.maxZoom && motionModel == o.motionModel &&
               rollingShutter == o.rollingShutter && latency == o.latency;
    }
};

// The settings of the precision column belong to the same object and are reached by a query. The
// failure check is EXPECT because ASSERT works only in functions that return void.
ComPtr<IQMFVStabilize2> Settings2(IQMFVStabilize* p) {
    ComPtr<IQMFVStabilize2> p2;
    EXPECT_EQ(S_OK, p->QueryInterface(IID_PPV_ARGS(&p2)));
    return p2;
}

ComPtr<IQMFVStabilize3> Settings3(IQMFVStabilize* p) {
    ComPtr<IQMFVStabilize3> p3;
    EXPECT_EQ(S_OK, p->QueryInterface(IID_PPV_ARGS(&p3)));
    return p3;
}

// GoogleTest finds this overload through the namespace of Settings and prints the fields instead
// of raw bytes when a comparison fails. The region is printed as left, top, right, bottom, unlike
// the order of declaration.
void PrintTo(const Settings& s, std::ostream* os) {
    *os << "{enabled " << s.enabled << " roi " << s.roiEnabled << " " << s.left << "," << s.top << "," << s.right << ","
        << s.bottom << " coeff " << s.coefficients << " quality " << s.quality << " level " << s.level << " fill "
        << s.fill << " crop " << s.cropEnabled << " " << s.lrMargin << "," << s.tbMargin << " interp "
        << s.interpolation << " clip " << s.clipping << " mode " << s.mode << " zoom " << s.autoZoom << " max "
        << s.maxZoom << " model " << s.motionModel << " shutter " << s.rollingShutter << " latency " << s.latency
        << "}";
}

// Takes a snapshot through all three interfaces. The result codes are not looked at; a getter that
// writes nothing leaves its field at zero.
Settings Read(IQMFVStabilize* p) {
    Settings s = {};
    p->get_Enabled(&s.enabled);
    p->get_ROIEnabled(&s.roiEnabled);
    p->get_ROITop(&s.top);
    p->get_ROILeft(&s.left);
    p->get_ROIBottom(&s.bottom);
    p->get_ROIRight(&s.right);
    p->get_GlobalEstimationCoefficients(&s.coefficients);
    p->get_GlobalEstimationQuality(&s.quality);
    p->get_PathSmoothingLevel(&s.level);
    p->get_BkFillColor(&s.fill);
    p->get_CropEnabled(&s.cropEnabled);
    p->get_LeftRightCropMargin(&s.lrMargin);
    p->get_TopBottomCropMargin(&s.tbMargin);
    p->get_InterpolationType(&s.interpolation);
    p->get_ClippingOption(&s.clipping);
    ComPtr<IQMFVStabilize2> p2 = Settings2(p);
    p2->get_StabilizationMode(&s.mode);
    p2->get_AutoZoom(&s.autoZoom);
    p2->get_MaxZoom(&s.maxZoom);
    ComPtr<IQMFVStabilize3> p3 = Settings3(p);
    p3->get_MotionModel(&s.motionModel);
    p3->get_RollingShutter(&s.rollingShutter);
    p3->get_Latency(&s.latency);
    return s;
}

// Sets the properties one by one, the counterpart of Read. The coefficients and the motion model
// should be passed as a matching pair, as kOthers does with X_Y_THETA and the rotation model,
// because the page shows them as one choice.
void Write(IQMFVStabilize* p, const Settings& s) {
    p->put_Enabled(s.enabled);
    p->put_ROIEnabled(s.roiEnabled);
    p->put_ROITop(s.top);
    p->put_ROILeft(s.left);
    p->put_ROIBottom(s.bottom);
    p->put_ROIRight(s.right);
    p->put_GlobalEstimationCoefficients(s.coefficients);
    p->put_GlobalEstimationQuality(s.quality);
    p->put_PathSmoothingLevel(s.level);
    p->put_BkFillColor(s.fill);
    p->put_CropEnabled(s.cropEnabled);
    p->put_LeftRightCropMargin(s.lrMargin);
    p->put_TopBottomCropMargin(s.tbMargin);
    p->put_InterpolationType(s.interpolation);
    p->put_ClippingOption(s.clipping);
    ComPtr<IQMFVStabilize2> p2 = Settings2(p);
    p2->put_StabilizationMode(s.mode);
    p2->put_AutoZoom(s.autoZoom);
    p2->put_MaxZoom(s.maxZoom);
    ComPtr<IQMFVStabilize3> p3 = Settings3(p);
    p3->put_MotionModel(s.motionModel);
    p3->put_RollingShutter(s.rollingShutter);
    p3->put_Latency(s.latency);
}

// Must equal what ResetToDefaults leaves in the object: the table of single edits starts from that
// reset and changes only the edited fields of a copy of this value.
const Settings kDefaultSettings = {VARIANT_TRUE,
                                   VARIANT_FALSE,
                                   VARIANT_FALSE,
                                   0,
                                   0,
                                   10000,
                                   10000,
                                   0,
                                   0,
                                   qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y,
                                   qmvstab_GLOBALESTIMATIONQUALITY_3,
                                   qmvstab_PATHSMOOTHINGLEVEL_6,
                                   0,
                                   qmvstab_INTERPOLATIONTYPE_BILINEAR,
                                   qmvstab_CLIPPINGOPTIONS_OUTLINE,
                                   qmvstab_STABILIZATIONMODE_CLASSIC,
                                   VARIANT_FALSE,
                                   120,
                                   qmvstab_MOTIONMODEL_TRANSLATION,
                                   0,
                                   -1};
// No field at its default.
const Settings kOthers = {VARIANT_TRUE,
                          VARIANT_TRUE,
                          VARIANT_TRUE,
                          11,
                          22,
                          333,
                          444,
                          55,
                          66,
                          qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA,
                          qmvstab_GLOBALESTIMATIONQUALITY_1,
                          qmvstab_PATHSMOOTHINGLEVEL_7,
                          0x00336699,
                          qmvstab_INTERPOLATIONTYPE_NEAREST,
                          qmvstab_CLIPPINGOPTIONS_CROPANDSTRETCH,
                          qmvstab_STABILIZATIONMODE_PRECISE,
                          VARIANT_TRUE,
                          150,
                          qmvstab_MOTIONMODEL_ROTATION,
                          40,
                          3};

class StabilizerPageTest : public PageTest {
protected:
    // The frame window is a member, so it already exists here; the transform has to wait until the
    // base class has set up COM.
    void SetUp() override {
        PageTest::SetUp();
        m_pTransform = CreateTransform();
        m_pSettings = SettingsOf(m_pTransform.Get());
    }
    // The page goes first, since it is connected to the transform and sits in the frame. The
    // interface pointers follow while COM is still up, which leaves nothing for the member
    // destructors to release afterwards.
    void TearDown() override {
        m_pPage.reset();
        m_pSettings.Reset();
        m_pTransform.Reset();
        PageTest::TearDown();
    }
    // Opens a new page on the fixture's transform. The reference is valid until the next Open or
    // until m_pPage is reset; a test that calls Open twice must not use the first reference again.
    HostedPage& Open() {
        // A step of its own because reset(new ...) would construct the new page before destroying
        // the old one, and for a moment both would be in the frame.
        m_pPage.reset();  // one page at a time in the frame
        m_pPage.reset(new HostedPage(&CreatePageFromDll, CLSID_QMFVStabilizePropertyPage, m_pTransform.Get(), m_frame));
        EXPECT_EQ(S_OK, m_pPage->Activate());
        return *m_pPage;
    }

    // Declared before m_pPage and so destroyed after it; a HostedPage keeps a reference to its
    // frame.
    HostFrame m_frame;
    ComPtr<IUnknown> m_pTransform;
    ComPtr<IQMFVStabilize> m_pSettings;
    std::unique_ptr<HostedPage> m_pPage;
};

// One row of a table of expected displays. Each kind of control is reduced to text, so a single
// string comparison serves them all.
struct Shown {
    int id;
    enum Kind { kCheck, kText, kSelection } kind;
    const wchar_t* pszExpected;  // "1"/"0" for check boxes
};

// Uses EXPECT, so one wrong control does not hide the others; the message gives the id, as the
// loop has no other trace of the row.
void ExpectShown(const HostedPage& page, const Shown& shown) {
    std::wstring actual;
    if (shown.kind == Shown::kCheck)
        actual = page.Checked(shown.id) ? L"1" : L"0";
    else if (shown.kind == Shown::kText)
        actual = page.Text(shown.id);
    else
        actual = page.SelectedText(shown.id);
    EXPECT_EQ(std::wstring(shown.pszExpected), actual) << "control " << shown.id;
}

TEST_F(StabilizerPageTest, AFreshTransformShowsTheDefaults) {
    HostedPage& page = Open();
    // Two rows show a number the object does not hold. The readout reads 50 while the stored value
    // is 0 for Off: 50 is the page's suggestion, stored once Readout time is chosen. The latency
    // reads 0 while -1 is stored.
    const Shown expected[] = {
        {kEnable, Shown::kCheck, L"1"},
        {kRoiEnable, Shown::kCheck, L"0"},
        {kRoiTop, Shown::kText, L"0"},
        {kRoiLeft, Shown::kText, L"0"},
        {kRoiRight, Shown::kText, L"10000"},
        {kRoiBottom, Shown::kText, L"10000"},
        {kQuality, Shown::kSelection, L"3"},
        {kRotation, Shown::kCheck, L"0"},
        {kSmoothing, Shown::kSelection, L"6"},
        {kCropEnable, Shown::kCheck, L"0"},
        {kLrMargin, Shown::kText, L"0"},
        {kTbMargin, Shown::kText, L"0"},
        {kClipping, Shown::kSelection, L"Outline"},
        {kInterpolation, Shown::kSelection, L"Bilinear"},
        {kPrecise, Shown::kCheck, L"0"},
        {kAutoZoom, Shown::kCheck, L"0"},
        {kMaxZoom, Shown::kText, L"120"},
        {kMotionModel, Shown::kSelection, L"Translation"},
        {kRollingShutter, Shown::kSelection, L"Off"},
        {kReadout, Shown::kText, L"50"},
        {kLatencyCheck, Shown::kCheck, L"0"},
        {kLatency, Shown::kText, L"0"},
    };
    for (const Shown& shown : expected) ExpectShown(page, shown);
    EXPECT_EQ(RGB(0, 0, 0), BrushColor(ColorsOf(page.Dialog(), page.Control(kSwatch)).hBrush)) << "black swatch";
}

TEST_F(StabilizerPageTest, ShowsTheValuesAClientSet) {
    Write(m_pSettings.Get(), kOthers);
    HostedPage& page = Open();
    // The numbers all differ, so two swapped fields would be noticed: with top and left exchanged,
    // the first would read 22 instead of 11.
    const Shown expected[] = {
        {kEnable, Shown::kCheck, L"1"},
        {kRoiEnable, Shown::kCheck, L"1"},
        {kRoiTop, Shown::kText, L"11"},
        {kRoiLeft, Shown::kText, L"22"},
        {kRoiBottom, Shown::kText, L"333"},
        {kRoiRight, Shown::kText, L"444"},
        {kQuality, Shown::kSelection, L"1 (Highest)"},
        {kRotation, Shown::kCheck, L"1"},
        {kSmoothing, Shown::kSelection, L"7"},
        {kCropEnable, Shown::kCheck, L"1"},
        {kLrMargin, Shown::kText, L"55"},
        {kTbMargin, Shown::kText, L"66"},
        {kClipping, Shown::kSelection, L"Crop and Stretch"},
        {kInterpolation, Shown::kSelection, L"Nearest"},
        {kPrecise, Shown::kCheck, L"1"},
        {kAutoZoom, Shown::kCheck, L"1"},
        {kMaxZoom, Shown::kText, L"150"},
        {kMotionModel, Shown::kSelection, L"Rotation"},
        {kRollingShutter, Shown::kSelection, L"Readout time"},
        {kReadout, Shown::kText, L"40"},
        {kLatencyCheck, Shown::kCheck, L"1"},
        {kLatency, Shown::kText, L"3"},
    };
    for (const Shown& shown : expected) ExpectShown(page, shown);
    // Relies on enabled being true in kOthers, as it is in the defaults: with processing off the
    // swatch is not painted with the fill colour.
    EXPECT_EQ(static_cast<COLORREF>(0x00336699), BrushColor(ColorsOf(page.Dialog(), page.Control(kSwatch)).hBrush));
}

// The other tests select entries by index, so they rest on this order: index 7 of the smoothing
// list is level 8, and index 2 of the shutter list is Readout time.
TEST_F(StabilizerPageTest, ListsHoldTheirEntriesInOrder) {
    HostedPage& page = Open();
    const struct {
        int id;
        std::vector<std::wstring> texts;
    } lists[] = {
        {kQuality, {L"1 (Highest)", L"2", L"3", L"4 (Lowest)"}},
        {kSmoothing, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}},
        {kClipping, {L"Outline", L"Crop", L"Crop and Stretch"}},
        {kInterpolation, {L"Nearest", L"Bilinear", L"Bicubic"}},
        {kMotionModel, {L"Translation", L"Rotation", L"Similarity"}},
        {kRollingShutter, {L"Off", L"Automatic", L"Readout time"}},
    };
    for (const auto& list : lists) {
        std::vector<std::wstring> texts;
        // For an id without a control the count is 0, the list of texts stays empty and the
        // comparison below fails.
        const int count = static_cast<int>(SendMessageW(page.Control(list.id), CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            // CB_GETLBTEXT takes no buffer length, so the buffer must exceed the longest entry;
            // the longest expected one, "Crop and Stretch", has 16 characters.
            wchar_t text[64] = L"";
            SendMessageW(page.Control(list.id), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            texts.push_back(text);
        }
        EXPECT_EQ(list.texts, texts) << "list " << list.id;
    }
}

// Applying after an edit that is undone writes back exactly what was shown.
TEST_F(StabilizerPageTest, ApplyReadsBackEveryControl) {
    Write(m_pSettings.Get(), kOthers);
    HostedPage& page = Open();
    // Two clicks make the page dirty and still end where they began. Clearing the box selects
    // Translation and checking it again selects Rotation, which is the model in kOthers; a stored
    // similarity would not come back this way.
    page.Click(kRotation);
    page.Click(kRotation);
    ASSERT_TRUE(page.IsDirty());
    // Resets the object behind the open page, so the values of kOthers found after Apply can only
    // have come from the page.
    m_pSettings->ResetToDefaults();
    ASSERT_EQ(S_OK, page.Apply());
    EXPECT_EQ(kOthers, Read(m_pSettings.Get()));
}

// One edit of one control reaches its setting, and only it.
TEST_F(StabilizerPageTest, EachEditReachesItsSetting) {
    // Each row pairs an action on the page with the change it should make to the default settings.
    // The clamping rows ask a spin control for a position beyond its range and expect the nearer
    // end: 7000 becomes 4999 for a margin, 400 becomes 200 and 50 becomes 100 for the maximum
    // zoom.
    const struct {
        const char* edit;
        std::function<void(HostedPage&)> act;
        std::function<void(Settings&)> expect;
        int edits = 1;  // the dirty notices the act gives
    } cases[] = {
        {"processing off", [](HostedPage& p) { p.Click(kEnable); }, [](Settings& s) { s.enabled = VARIANT_FALSE; }},
        {"region on", [](HostedPage& p) { p.Click(kRoiEnable); }, [](Settings& s) { s.roiEnabled = VARIANT_TRUE; }},
        {"top", [](HostedPage& p) { p.SetSpin(kRoiTopSpin, 12); }, [](Settings& s) { s.top = 12; }},
        {"left", [](HostedPage& p) { p.SetSpin(kRoiLeftSpin, 34); }, [](Settings& s) { s.left = 34; }},
        {"right", [](HostedPage& p) { p.SetSpin(kRoiRightSpin, 560); }, [](Settings& s) { s.right = 560; }},
        {"bottom", [](HostedPage& p) { p.SetSpin(kRoiBottomSpin, 780); }, [](Settings& s) { s.bottom = 780; }},
        {"rotation", [](HostedPage& p) { p.Click(kRotation); },
         [](Settings& s) {
             // One click changes two fields, since rotation is recorded both in the coefficients
             // and in the motion model and the two have to agree.
             s.coefficients = qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA;
             s.motionModel = qmvstab_MOTIONMODEL_ROTATION;
         }},
        {"quality 1", [](HostedPage& p) { p.Select(kQuality, 0); },
         [](Settings& s) { s.quality = qmvstab_GLOBALESTIMATIONQUALITY_1; }},
        {"level 8", [](HostedPage& p) { p.Select(kSmoothing, 7); },
         [](Settings& s) { s.level = qmvstab_PATHSMOOTHINGLEVEL_8; }},
        {"crop on", [](HostedPage& p) { p.Click(kCropEnable); }, [](Settings& s) { s.cropEnabled = VARIANT_TRUE; }},
        {"left/right margin", [](HostedPage& p) { p.SetSpin(kLrSpin, 17); }, [](Settings& s) { s.lrMargin = 17; }},
        {"top/bottom margin", [](HostedPage& p) { p.SetSpin(kTbSpin, 19); }, [](Settings& s) { s.tbMargin = 19; }},
        {"crop", [](HostedPage& p) { p.Select(kClipping, 1); },
         [](Settings& s) { s.clipping = qmvstab_CLIPPINGOPTIONS_CROP; }},
        {"nearest", [](HostedPage& p) { p.Select(kInterpolation, 0); },
         [](Settings& s) { s.interpolation = qmvstab_INTERPOLATIONTYPE_NEAREST; }},
        {"margin clamped to 4999", [](HostedPage& p) { p.SetSpin(kLrSpin, 7000); },
         [](Settings& s) { s.lrMargin = 4999; }},
        {"precise", [](HostedPage& p) { p.Click(kPrecise); },
         [](Settings& s) { s.mode = qmvstab_STABILIZATIONMODE_PRECISE; }},
        {"automatic zoom", [](HostedPage& p) { p.Click(kAutoZoom); }, [](Settings& s) { s.autoZoom = VARIANT_TRUE; }},
        {"maximum zoom", [](HostedPage& p) { p.SetSpin(kMaxZoomSpin, 175); }, [](Settings& s) { s.maxZoom = 175; }},
        {"maximum zoom clamped to 200", [](HostedPage& p) { p.SetSpin(kMaxZoomSpin, 400); },
         [](Settings& s) { s.maxZoom = 200; }},
        {"maximum zoom clamped to 100", [](HostedPage& p) { p.SetSpin(kMaxZoomSpin, 50); },
         [](Settings& s) { s.maxZoom = 100; }},
        {"rotation model", [](HostedPage& p) { p.Select(kMotionModel, 1); },
         [](Settings& s) {
             s.coefficients = qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA;
             s.motionModel = qmvstab_MOTIONMODEL_ROTATION;
         }},
        {"similarity", [](HostedPage& p) { p.Select(kMotionModel, 2); },
         [](Settings& s) {
             // Similarity has the same coefficients as rotation; only the motion model tells them
             // apart.
             s.coefficients = qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA;
             s.motionModel = qmvstab_MOTIONMODEL_SIMILARITY;
         }},
        {"rolling shutter measured", [](HostedPage& p) { p.Select(kRollingShutter, 1); },
         [](Settings& s) { s.rollingShutter = -1; }},
        {"readout time as suggested", [](HostedPage& p) { p.Select(kRollingShutter, 2); },
         [](Settings& s) { s.rollingShutter = 50; }},
        {"readout time",
         [](HostedPage& p) {
             // The readout spin is enabled only after this choice. The choice and the spin each
             // give a notice, hence the 2 in this row, and the suggested 50 is replaced by 25.
             p.Select(kRollingShutter, 2);
             p.SetSpin(kReadoutSpin, 25);
         },
         [](Settings& s) { s.rollingShutter = 25; }, 2},
        {"readout clamped to 100",
         [](HostedPage& p) {
             p.Select(kRollingShutter, 2);
             p.SetSpin(kReadoutSpin, 400);
         },
         [](Settings& s) { s.rollingShutter = 100; }, 2},
        {"readout clamped to 1",
         [](HostedPage& p) {
             // The lower end is 1 because a stored 0 means Off, which would undo the choice just
             // made.
             p.Select(kRollingShutter, 2);
             p.SetSpin(kReadoutSpin, 0);
         },
         [](Settings& s) { s.rollingShutter = 1; }, 2},
        {"short latency", [](HostedPage& p) { p.Click(kLatencyCheck); }, [](Settings& s) { s.latency = 0; }},
        {"latency frames",
         [](HostedPage& p) {
             // The click takes the latency from -1 to 0 and enables the frame count; the spin then
             // raises it to 7.
             p.Click(kLatencyCheck);
             p.SetSpin(kLatencySpin, 7);
         },
         [](Settings& s) { s.latency = 7; }, 2},
        {"latency clamped to 64",
         [](HostedPage& p) {
             p.Click(kLatencyCheck);
             p.SetSpin(kLatencySpin, 100);
         },
         [](Settings& s) { s.latency = 64; }, 2},
    };
    for (const auto& c : cases) {
        // The reset comes before Open, so the page loads the defaults and the edit is the only
        // difference between page and object.
        m_pSettings->ResetToDefaults();
        HostedPage& page = Open();
        c.act(page);
        EXPECT_TRUE(page.IsDirty()) << c.edit;
        // An exact count: it also catches an edit that notifies twice, for example when the
        // rotation box updates the model list.
        EXPECT_EQ(c.edits, page.Site().dirtyNotices) << c.edit;
        ASSERT_EQ(S_OK, page.Apply()) << c.edit;
        // A successful Apply clears the dirty mark.
        EXPECT_FALSE(page.IsDirty()) << c.edit;
        Settings expected = kDefaultSettings;
        // Changes a copy of the defaults. Comparing whole Settings values also proves that no
        // other field moved.
        c.expect(expected);
        EXPECT_EQ(expected, Read(m_pSettings.Get())) << c.edit;
    }
}

TEST_F(StabilizerPageTest, LoadingMarksNothingAndApplyThenWritesNothing) {
    HostedPage& page = Open();
    EXPECT_FALSE(page.IsDirty());
    EXPECT_EQ(0, page.Site().dirtyNotices);
    // Makes an unwanted write visible: an Apply that wrote the loaded values would put level 6
    // back.
    m_pSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_7);  // a client's change after loading
    EXPECT_EQ(S_OK, page.Apply());
    // Starts at a value that is neither the loaded 6 nor the client's 7, so the check passes only
    // if the getter really writes.
    qmvstab_PathSmoothingLevel level = qmvstab_PATHSMOOTHINGLEVEL_1;
    m_pSettings->get_PathSmoothingLevel(&level);
    EXPECT_EQ(qmvstab_PATHSMOOTHINGLEVEL_7, level);
}

struct InterpolationCase {
    const char* what;
    // A plain long, so that the table can hold numbers such as 7 and -1 that have no entry in the
    // list.
    long stored;
    const wchar_t* shown;
};

// The interpolation list offers every value the settings take, bicubic
// included; a value it does not hold shows no entry, and an Apply of another
// edit leaves the setting as it is.
TEST_F(StabilizerPageTest, AnInterpolationIsShownAsStoredAndKeptByAnApply) {
    const InterpolationCase cases[] = {
        {"nearest", qmvstab_INTERPOLATIONTYPE_NEAREST, L"Nearest"},
        {"bilinear", qmvstab_INTERPOLATIONTYPE_BILINEAR, L"Bilinear"},
        {"bicubic", 2, L"Bicubic"},
        {"a value of a later version", 7, L"<none>"},
        {"negative", -1, L"<none>"},
    };
    for (const InterpolationCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_pSettings->ResetToDefaults();
        m_pSettings->put_InterpolationType(static_cast<qmvstab_InterpolationType>(c.stored));
        HostedPage& page = Open();
        EXPECT_EQ(std::wstring(c.shown), page.SelectedText(kInterpolation));
        // An unrelated edit, needed because Apply writes nothing while the page is clean.
        page.Click(kRotation);
        ASSERT_EQ(S_OK, page.Apply());
        qmvstab_InterpolationType interpolation{};
        m_pSettings->get_InterpolationType(&interpolation);
        // For 7 and -1 the list has no selection, and the stored number must come through the
        // Apply unchanged. A fallback to the first entry would store Nearest here.
        EXPECT_EQ(c.stored, interpolation);
    }
    // Bicubic can be chosen.
    m_pSettings->ResetToDefaults();
    HostedPage& page = Open();
    // The third entry, and also the number that is stored for bicubic.
    page.Select(kInterpolation, 2);
    ASSERT_EQ(S_OK, page.Apply());
    qmvstab_InterpolationType interpolation{};
    m_pSettings->get_InterpolationType(&interpolation);
    EXPECT_EQ(2, interpolation);
}

TEST_F(StabilizerPageTest, ALevelOutsideTheListShowsAsTheFirstAndIsStoredAsIt) {
    // The enumerators do not simply carry their level's number: 5 matches no entry although the
    // list has one with the text "5".
    m_pSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(5));
    HostedPage& page = Open();
    EXPECT_EQ(L"1", page.SelectedText(kSmoothing));
    // Makes the page dirty, so that Apply writes the level the list now shows. Unlike an unknown
    // interpolation, the unknown level is replaced.
    page.Click(kRotation);
    ASSERT_EQ(S_OK, page.Apply());
    qmvstab_PathSmoothingLevel level = qmvstab_PATHSMOOTHINGLEVEL_8;
    m_pSettings->get_PathSmoothingLevel(&level);
    EXPECT_EQ(qmvstab_PATHSMOOTHINGLEVEL_1, level);
}

TEST_F(StabilizerPageTest, DefaultsThenApplyWritesAndSavesTheDefaults) {
    Write(m_pSettings.Get(), kOthers);
    // Saves values other than the defaults first. Otherwise the new transform below could start
    // with the defaults even if Apply had saved nothing.
    ASSERT_EQ(S_OK, m_pSettings->SaveAttributes());
    HostedPage& page = Open();
    page.Click(kDefaults);
    EXPECT_TRUE(page.IsDirty());
    // Until Apply the defaults exist in the controls only, which is what allows Cancel to drop
    // them.
    EXPECT_EQ(kOthers, Read(m_pSettings.Get())) << "Defaults alone changes only the page";
    ASSERT_EQ(S_OK, page.Apply());
    EXPECT_EQ(kDefaultSettings, Read(m_pSettings.Get()));

    // A new transform starts with the saved settings.
    ComPtr<IClassFactory> pFactory;
    ComPtr<IUnknown> pNext;
    ASSERT_EQ(S_OK, DllGetClassObjectOf(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory)));
    // Goes to the class factory directly because CreateTransform resets the settings, which would
    // hide what was saved.
    ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pNext)));
    EXPECT_EQ(kDefaultSettings, Read(SettingsOf(pNext.Get()).Get()));
}

TEST_F(StabilizerPageTest, DefaultsThenCancelLeavesTheSettingsObject) {
    Write(m_pSettings.Get(), kOthers);
    HostedPage& page = Open();
    page.Click(kDefaults);
    // The object still holds level 7, so a shown 6 proves that Defaults did reach the controls
    // before the page is closed.
    EXPECT_EQ(L"6", page.SelectedText(kSmoothing));
    m_pPage.reset();  // the frame's Cancel: deactivate and disconnect without Apply
    EXPECT_EQ(kOthers, Read(m_pSettings.Get()));
}

TEST_F(StabilizerPageTest, EditsSurviveDeactivation) {
    HostedPage& page = Open();
    page.Select(kQuality, 0);
    // Deactivating destroys the dialog, so the page itself has to carry the edit over to the
    // controls of the next activation.
    ASSERT_EQ(S_OK, page.Deactivate());
    ASSERT_EQ(S_OK, page.Activate());
    EXPECT_EQ(L"1 (Highest)", page.SelectedText(kQuality));
    // Starts at the edited value, so the check fails both if the getter writes nothing and if
    // deactivation applied the edit.
    qmvstab_GlobalEstimationQuality quality = qmvstab_GLOBALESTIMATIONQUALITY_1;
    m_pSettings->get_GlobalEstimationQuality(&quality);
    EXPECT_EQ(qmvstab_GLOBALESTIMATIONQUALITY_3, quality) << "not applied yet";
}

// Which controls are enabled, for each combination of the four check boxes
// that enable others.
TEST_F(StabilizerPageTest, EnablingFollowsTheCheckBoxes) {
    // These depend on the main switch alone. The region, crop and zoom check boxes are among them,
    // so switching processing off also locks the boxes that enable the groups below.
    const int processing[] = {kDefaults, kInterpolation, kQuality,        kSmoothing,   kCropEnable,
                              kRotation, kRoiEnable,     kBackground,     kSwatch,      kPrecise,
                              kAutoZoom, kMotionModel,   kRollingShutter, kLatencyCheck};
    const int region[] = {kRoiTop, kRoiLeft, kRoiBottom, kRoiRight, kRoiTopSpin, kRoiLeftSpin, kRoiBottomSpin,
                          kRoiRightSpin};
    const int crop[] = {kLrMargin, kTbMargin, kLrSpin, kTbSpin, kClipping};
    const int zoom[] = {kMaxZoom, kMaxZoomSpin};
    // Each bit is one check box: 1 processing, 2 region, 4 crop, 8 automatic zoom. Combination 5
    // has processing and crop on, so the crop controls are enabled while the region and the
    // maximum zoom are not.
    for (int combination = 0; combination < 16; ++combination) {
        const bool enabled = combination & 1, roi = combination & 2, cropping = combination & 4,
                   zooming = combination & 8;
        // The main switch is expected to be enabled in every combination, or processing could not
        // be turned on again. A group's controls need both the main switch and the group's own
        // box.
        auto expectEnabling = [&](const HostedPage& p, const char* how) {
            EXPECT_TRUE(p.Enabled(kEnable)) << how << " " << combination;
            for (int id : processing) EXPECT_EQ(enabled, p.Enabled(id)) << how << " " << combination << " " << id;
            for (int id : region) EXPECT_EQ(enabled && roi, p.Enabled(id)) << how << " " << combination << " " << id;
            for (int id : crop)
                EXPECT_EQ(enabled && cropping, p.Enabled(id)) << how << " " << combination << " " << id;
            for (int id : zoom)
                EXPECT_EQ(enabled && zooming, p.Enabled(id)) << how << " " << combination << " " << id;
        };
        // Set through the controls: each click updates the enabling at once.
        m_pSettings->ResetToDefaults();
        // The defaults have processing on and the three other boxes off, so only the boxes that
        // differ from that are clicked below.
        HostedPage& clicked = Open();
        if (roi) clicked.Click(kRoiEnable);
        if (cropping) clicked.Click(kCropEnable);
        if (zooming) clicked.Click(kAutoZoom);
        // Comes last because it disables the three boxes clicked before it.
        if (!enabled) clicked.Click(kEnable);
        expectEnabling(clicked, "clicked");
        // And the same when the page loads those settings.
        ASSERT_EQ(S_OK, clicked.Apply());
        // Open destroys the page behind `clicked`, which must not be used after this. For
        // combination 1 nothing was clicked and Apply writes nothing, but the reset object already
        // holds that state.
        expectEnabling(Open(), "loaded");
    }
}

// The rotation check box and the motion model list show one setting: each
// follows the other as the user changes it.
struct ModelSyncCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    std::function<void(HostedPage&)> act;
    bool rotationChecked;
    const wchar_t* model;
};

const ModelSyncCase kModelSyncCases[] = {
    {"SimilarityChecksTheBox", [](HostedPage& p) { p.Select(kMotionModel, 2); }, true, L"Similarity"},
    {"RotationChecksTheBox", [](HostedPage& p) { p.Select(kMotionModel, 1); }, true, L"Rotation"},
    {"TranslationClearsTheBox",
     [](HostedPage& p) {
         // Starts from a checked box; on a fresh page Translation is already selected and the box
         // clear, so the row would show nothing.
         p.Select(kMotionModel, 2);
         p.Select(kMotionModel, 0);
     },
     false, L"Translation"},
    {"TheBoxPicksRotation", [](HostedPage& p) { p.Click(kRotation); }, true, L"Rotation"},
    {"ClearingTheBoxEndsSimilarity",
     [](HostedPage& p) {
         // Clearing the box goes from similarity straight to translation, not back to rotation.
         p.Select(kMotionModel, 2);
         p.Click(kRotation);
     },
     false, L"Translation"},
};

// Adds a parameter to the page fixture, so each row gets a transform and a page of its own.
class ModelSyncTest : public StabilizerPageTest, public testing::WithParamInterface<ModelSyncCase> {};

TEST_P(ModelSyncTest, TheRotationBoxAndTheModelListShowOneSetting) {
    HostedPage& page = Open();
    // Nothing is applied here: the two controls have to agree as soon as the edit is made.
    GetParam().act(page);
    EXPECT_EQ(GetParam().rotationChecked, page.Checked(kRotation));
    EXPECT_EQ(std::wstring(GetParam().model), page.SelectedText(kMotionModel));
}

INSTANTIATE_TEST_SUITE_P(Edits, ModelSyncTest, testing::ValuesIn(kModelSyncCases),
                         [](const testing::TestParamInfo<ModelSyncCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StabilizerPageTest, AStoredSimilarityShowsWithTheRotationBoxAndSurvivesAnApply) {
    // Only the motion model is set; the checked box is expected to follow from it.
    Settings3(m_pSettings.Get())->put_MotionModel(qmvstab_MOTIONMODEL_SIMILARITY);
    HostedPage& page = Open();
    EXPECT_TRUE(page.Checked(kRotation));
    EXPECT_EQ(L"Similarity", page.SelectedText(kMotionModel));
    // An edit elsewhere makes Apply write the whole page. The checked rotation box must not turn
    // the stored similarity into a plain rotation.
    page.Select(kQuality, 0);
    ASSERT_EQ(S_OK, page.Apply());
    Settings expected = kDefaultSettings;
    expected.coefficients = qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA;
    expected.motionModel = qmvstab_MOTIONMODEL_SIMILARITY;
    expected.quality = qmvstab_GLOBALESTIMATIONQUALITY_1;
    EXPECT_EQ(expected, Read(m_pSettings.Get()));
}

// The readout's edit is enabled only for a readout time, the latency's
// frames only for a short latency: as loaded and as the user changes them.
struct MotionEnablingCase {
    const char* name;
    long rollingShutter;
    long latency;
    // Whether the readout edit and its spin are expected to be enabled; `frames` says the same for
    // the latency pair.
    bool readout;
    bool frames;
};

// The last row uses the upper ends of both ranges, 100 and 64.
const MotionEnablingCase kMotionEnablingCases[] = {
    {"Off", 0, -1, false, false},
    {"Measured", -1, -1, false, false},
    {"ReadoutTime", 30, -1, true, false},
    {"ShortLatency", 0, 0, false, true},
    {"ReadoutAndLatency", 100, 64, true, true},
};

class MotionEnablingTest : public StabilizerPageTest, public testing::WithParamInterface<MotionEnablingCase> {
protected:
    // The edit and its spin control are checked as a pair, since they have to be enabled together.
    void ExpectEnabling(const HostedPage& page, bool readout, bool frames) {
        for (int id : {kReadout, kReadoutSpin}) EXPECT_EQ(readout, page.Enabled(id)) << id;
        for (int id : {kLatency, kLatencySpin}) EXPECT_EQ(frames, page.Enabled(id)) << id;
    }
};

TEST_P(MotionEnablingTest, FollowsTheChoices) {
    ComPtr<IQMFVStabilize3> p3 = Settings3(m_pSettings.Get());
    // ASSERT, because a refused value would leave the row testing the defaults.
    ASSERT_EQ(S_OK, p3->put_RollingShutter(GetParam().rollingShutter));
    ASSERT_EQ(S_OK, p3->put_Latency(GetParam().latency));
    HostedPage& page = Open();
    ExpectEnabling(page, GetParam().readout, GetParam().frames);
    // The other choice of each turns them round.
    page.Select(kRollingShutter, GetParam().readout ? 0 : 2);
    // Toggles the latency as the list selection above toggles the readout, Off if it was enabled
    // and Readout time otherwise. The row "Off" thus goes from both disabled to both enabled.
    page.Click(kLatencyCheck);
    ExpectEnabling(page, !GetParam().readout, !GetParam().frames);
    // The main switch overrides both choices, whatever state the edits were in.
    page.Click(kEnable);
    ExpectEnabling(page, false, false);
}

INSTANTIATE_TEST_SUITE_P(Settings, MotionEnablingTest, testing::ValuesIn(kMotionEnablingCases),
                         [](const testing::TestParamInfo<MotionEnablingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StabilizerPageTest, HelpLineShowsTheTextOfTheControlUnderTheCursorInBlue) {
    HostedPage& page = Open();
    // The texts must match the page's strings exactly, so a change of wording there has to be
    // repeated here.
    const struct {
        int id;
        const wchar_t* text;
    } cases[] = {
        {kQuality, L"The higher the quality, the slower is the processing"},
        {kEnable, L"Check to enable video stabilization"},
        {kRotation, L"Check to to fix camera undesired rotations"},
        {kOutputTitle, L"Pos-processing phase options"},
        {kSwatch, L"The background color"},
        {kTbMargin, L"Set the margins from top and bottom sides"},
        {kPrecise, L"Check to stabilize to a fraction of a pixel (sub-pixel motion and rendering)"},
        {kMaxZoom, L"The largest automatic zoom, in percent (100 to 200)"},
        {kMotionModel, L"Select the camera motion to correct; similarity adds zoom (precise mode, else rotation)"},
        {kLatency, L"Frames an output lags behind its input (0 to 64)"},
    };
    for (const auto& c : cases) {
        // Sends the message the control would cause, so the test does not depend on where the real
        // mouse is.
        page.SetCursorOver(page.Control(c.id));
        EXPECT_EQ(std::wstring(c.text), page.Text(kHelpLine)) << c.id;
    }
    page.SetCursorOver(page.Dialog());  // an unlabelled area keeps the last text
    // The last row's text is still there from the final pass of the loop.
    EXPECT_EQ(std::wstring(cases[ARRAYSIZE(cases) - 1].text), page.Text(kHelpLine));

    const StaticColors colors = ColorsOf(page.Dialog(), page.Control(kHelpLine));
    // A COLORREF keeps blue in its high byte: 0xE60000 is blue 230 with no red or green.
    EXPECT_EQ(static_cast<COLORREF>(0xE60000), colors.textColor);
    EXPECT_EQ(TRANSPARENT, colors.bkMode);
    // The system shares one brush for each system colour, so the handles themselves can be
    // compared.
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), colors.hBrush);
}

TEST_F(StabilizerPageTest, DisabledSwatchIsNotPaintedWithTheFillColour) {
    // Set before Open and unlike any default, so a swatch with this colour could only have got it
    // from the setting.
    m_pSettings->put_BkFillColor(0x00112233);
    m_pSettings->put_Enabled(VARIANT_FALSE);
    HostedPage& page = Open();
    // Only rules out the fill colour; which colour a disabled swatch does get is left open.
    EXPECT_NE(static_cast<COLORREF>(0x00112233), BrushColor(ColorsOf(page.Dialog(), page.Control(kSwatch)).hBrush));
}

TEST_F(StabilizerPageTest, SectionTitlesAndTheMainSwitchAreBold) {
    HostedPage& page = Open();
    // For a control without a font of its own WM_GETFONT returns null, GetObjectW fails and the
    // weight stays 0, which matches neither bold nor normal.
    auto weightOf = [](HWND hwnd) {
        LOGFONTW font = {};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof(font), &font);
        return font.lfWeight;
    };
    for (int id : {kInputTitle, kProcessingTitle, kOutputTitle, kEnable, kPrecisionTitle})
        EXPECT_EQ(FW_BOLD, weightOf(page.Control(id))) << id;
    // The counter-check: without it a dialog set entirely in bold would pass.
    EXPECT_EQ(FW_NORMAL, weightOf(page.Control(kRoiEnable)));
}

// The sections that were there before the precision column keep their
// places: the column lies wholly right of them.
TEST_F(StabilizerPageTest, ThePrecisionColumnLiesRightOfTheOtherSections) {
    HostedPage& page = Open();
    // Window rectangles are in screen coordinates. Mapping both corners into the dialog makes them
    // comparable with the results of MapDialogRect, wherever the frame stands.
    auto rectOf = [&](int id) {
        RECT rc = {};
        GetWindowRect(page.Control(id), &rc);
        MapWindowPoints(nullptr, page.Dialog(), reinterpret_cast<POINT*>(&rc), 2);
        return rc;
    };
    // Dialog units depend on the dialog's font, so MapDialogRect turns them into pixels in place.
    // With a horizontal base unit of 6 the limit of 252 becomes 252 * 6 / 4 = 378 pixels.
    RECT unit = {0, 0, 252, 269};  // the other sections' extent, in dialog units
    ASSERT_TRUE(MapDialogRect(page.Dialog(), &unit));
    for (int id : {kDefaults, kRoiRightSpin, kSmoothing, kClipping, kSwatch, kHelpLine})
        EXPECT_LE(rectOf(id).right, unit.right) << id;
    for (int id : {kPrecisionTitle, kPrecise, kAutoZoom, kMaxZoom, kMaxZoomSpin, kMotionModel, kRollingShutter,
                   kReadout, kReadoutSpin, kLatencyCheck, kLatency, kLatencySpin})
        EXPECT_GE(rectOf(id).left, unit.right) << id;
    // Anchors the old layout at one control: a shift of all old sections by the same amount could
    // still pass the checks above. Only left and top are compared.
    RECT roiTop = {49, 59, 49 + 42, 59 + 12};  // as it always was
    ASSERT_TRUE(MapDialogRect(page.Dialog(), &roiTop));
    EXPECT_EQ(roiTop.left, rectOf(kRoiTop).left);
    EXPECT_EQ(roiTop.top, rectOf(kRoiTop).top);
}

TEST_F(StabilizerPageTest, FrameHelpHookIsInstalledOnceAndRemovedWithThePage) {
    // A recognisable value other than zero, so the test can tell a restored user data from one
    // that was merely cleared.
    const LONG_PTR kUserData = 0x5A5A;
    SetWindowLongPtrW(m_frame.Get(), GWLP_USERDATA, kUserData);
    // Has to be read before Open, since activating the page replaces the window procedure.
    const LONG_PTR originalProc = GetWindowLongPtrW(m_frame.Get(), GWLP_WNDPROC);

    HostedPage& page = Open();
    const LONG_PTR hookedProc = GetWindowLongPtrW(m_frame.Get(), GWLP_WNDPROC);
    // While the hook is in place the user data slot holds its record, so the frame's own value
    // must be kept elsewhere until the hook is removed.
    const LONG_PTR record = GetWindowLongPtrW(m_frame.Get(), GWLP_USERDATA);
    EXPECT_NE(originalProc, hookedProc);
    EXPECT_NE(kUserData, record);

    // The about page, activated in the same frame, finds the hook there.
    HostedPage about(&CreatePageFromDll, CLSID_QMFVStabilizeAbout, m_pTransform.Get(), m_frame);
    ASSERT_EQ(S_OK, about.Activate());
    EXPECT_EQ(hookedProc, GetWindowLongPtrW(m_frame.Get(), GWLP_WNDPROC));
    // An unchanged record shows that the hook was not installed a second time; a second one would
    // have saved the first hook's state as the original.
    EXPECT_EQ(record, GetWindowLongPtrW(m_frame.Get(), GWLP_USERDATA));
    ASSERT_EQ(S_OK, about.Deactivate());

    // Switching pages: the one deactivated takes its hook, the next brings its own.
    ASSERT_EQ(S_OK, page.Deactivate());
    // Both the procedure and the user data have to return to their values from before Open.
    EXPECT_EQ(originalProc, GetWindowLongPtrW(m_frame.Get(), GWLP_WNDPROC));
    EXPECT_EQ(kUserData, GetWindowLongPtrW(m_frame.Get(), GWLP_USERDATA));
    ASSERT_EQ(S_OK, about.Activate());
    // Only the procedure is compared: the new hook belongs to the about page, and its record may
    // be another one.
    EXPECT_EQ(hookedProc, GetWindowLongPtrW(m_frame.Get(), GWLP_WNDPROC));
    ASSERT_EQ(S_OK, about.Deactivate());
    EXPECT_EQ(originalProc, GetWindowLongPtrW(m_frame.Get(), GWLP_WNDPROC));
    // The about page's own hook is removed just as completely, so either page leaves the frame as
    // it found it.
    EXPECT_EQ(kUserData, GetWindowLongPtrW(m_frame.Get(), GWLP_USERDATA));
}

}  // namespace
}  // namespace pagetest
