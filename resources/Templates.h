// Dialog templates of the desktop program as data: each control's kind, id, text and rectangle in dialog
// units. The window builds its pages from them, so the layout lives in one place.
#pragma once

#include "resources/Resource.h"

enum class ControlKind {
    DefaultButton,
    Button,
    GroupBox,  // holds every later control whose rectangle lies inside it
    CheckBox,
    Label,
    DigitsEdit,    // a number field: digits only
    ReadOnlyEdit,  // scrolls horizontally
    ProgressList,
};

struct CControlTemplate {
    ControlKind kind;
    CResourceId id;  // {0, nullptr} for a control without an id
    const char* text;
    int x, y, width, height;
};

struct CPageTemplate {
    CResourceId id;
    int width, height;
    const CControlTemplate* controls;
    int count;
};

inline constexpr CResourceId kNoId{0, nullptr};

inline constexpr CControlTemplate kGeneralControls[] = {
    {ControlKind::DefaultButton, IDC_START, "&Start", 323, 7, 50, 14},
    {ControlKind::Button, IDC_HIDE, "&Hide", 323, 23, 50, 14},
    {ControlKind::GroupBox, kNoId, "&Upload Options", 7, 7, 196, 42},
    {ControlKind::CheckBox, IDC_UPLOAD_FTP, "&FTP", 16, 18, 28, 10},
    {ControlKind::CheckBox, IDC_UPLOAD_DYNDNS, "&DynDNS.org", 70, 18, 53, 10},
    {ControlKind::CheckBox, IDC_UPLOAD_EMAIL, "&Email", 139, 18, 32, 10},
    {ControlKind::Label, kNoId, "&Refresh Period:", 15, 33, 50, 8},
    {ControlKind::DigitsEdit, IDC_REFRESH, "", 69, 31, 98, 14},
    {ControlKind::GroupBox, kNoId, "Startup and &On Error", 206, 7, 113, 42},
    {ControlKind::CheckBox, IDC_AUTOSTART, "&Auto Start", 216, 20, 47, 10},
    {ControlKind::CheckBox, IDC_REBOOT, "&Reboot on Error", 216, 34, 66, 10},
    {ControlKind::GroupBox, kNoId, "Internet Address...", 7, 50, 366, 27},
    {ControlKind::Label, IDC_ADDRESS, "", 14, 63, 269, 10},
    {ControlKind::CheckBox, IDC_UPLOAD_IF_CHANGED, "Upload if &Changed?", 287, 62, 79, 10},
    {ControlKind::GroupBox, kNoId, "E&xternal Process", 7, 78, 366, 27},
    {ControlKind::CheckBox, IDC_CALL_EXTERNAL, "Call External &Process", 15, 89, 82, 10},
    {ControlKind::ReadOnlyEdit, IDC_EXTERNAL, "", 125, 86, 222, 14},
    {ControlKind::Button, IDC_BROWSE_EXTERNAL, "...", 351, 86, 15, 14},
    {ControlKind::GroupBox, kNoId, "Pro&gress", 7, 106, 366, 145},
    {ControlKind::ProgressList, IDC_PROGRESS, "", 12, 116, 355, 129},
};

inline constexpr CPageTemplate kGeneralTemplate{IDD_GENERAL, 380, 282, kGeneralControls,
                                                sizeof(kGeneralControls) / sizeof(kGeneralControls[0])};
