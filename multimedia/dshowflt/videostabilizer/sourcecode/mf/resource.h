// Resource identifiers of QMFVStabilize.dll: the two page dialogs, their
// controls, the page titles, the help-line strings (each under the id of its
// control) and the about icon.
#pragma once

// String table: page titles.
#define IDS_ABOUT_TITLE 1
#define IDS_STABILIZER_TITLE 1015

// The stabilizer page, dialog template 101.
#define IDD_QMVSTABILIZE_PAGE 101
#define IDC_QUALITY_LIST 1018
#define IDC_SMOOTHING_LIST 1020
#define IDC_PROCESSING_TITLE 1027
#define IDC_INPUT_TITLE 1028
#define IDC_ROI_TOP 1029
#define IDC_ROI_LEFT 1030
#define IDC_ROI_BOTTOM 1031
#define IDC_ROI_RIGHT 1032
#define IDC_OUTPUT_TITLE 1033
#define IDC_BACKGROUND_BUTTON 1034
#define IDC_LR_MARGIN 1035
#define IDC_COLOR_SWATCH 1036
#define IDC_TB_MARGIN 1037
#define IDC_INTERPOLATION_LIST 1039
#define IDC_ROI_ENABLE 1040
#define IDC_CROP_ENABLE 1042
#define IDC_ROI_RIGHT_SPIN 1043
#define IDC_ROI_BOTTOM_SPIN 1044
#define IDC_ROI_LEFT_SPIN 1045
#define IDC_ROI_TOP_SPIN 1046
#define IDC_LR_MARGIN_SPIN 1047
#define IDC_TB_MARGIN_SPIN 1048
#define IDC_ROTATION_CHECK 1050
#define IDC_HELP_LINE 1051
#define IDC_CLIPPING_LIST 1052
#define IDC_ENABLE_PROCESSING 1057
#define IDC_DEFAULTS_BUTTON 1058
// The precision column (IQMFVStabilize2's settings), right of the others.
#define IDC_PRECISE_CHECK 1059
#define IDC_AUTO_ZOOM_CHECK 1060
#define IDC_MAX_ZOOM 1061
#define IDC_MAX_ZOOM_SPIN 1062
#define IDC_PRECISION_TITLE 1063
// The motion group of the precision column (IQMFVStabilize3's settings).
#define IDC_MOTION_MODEL_LIST 1064
#define IDC_ROLLING_SHUTTER_LIST 1065
#define IDC_READOUT 1066
#define IDC_READOUT_SPIN 1067
#define IDC_LATENCY_CHECK 1068
#define IDC_LATENCY 1069
#define IDC_LATENCY_SPIN 1070

// The about page, dialog template 5240.
#define IDD_ABOUT_PAGE 5240
#define IDI_ABOUT_ICON 5241
#define IDC_ABOUT_LINK 5242
#define IDC_ABOUT_ICON 5243
#define IDC_ABOUT_NAME 5244
#define IDC_ABOUT_COPYRIGHT 5245
