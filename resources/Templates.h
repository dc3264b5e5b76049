// Dialog templates of the desktop program as data: each control's kind, id, text and rectangle in dialog
// units. The window builds its pages from them, so the layout lives in one place.
#pragma once

#include "resources/Resource.h"

// Each entry's kind says which control it becomes; the kinds commented here also change how the
// entry's text or rectangle is read, as Icon does with its text.
enum class ControlKind {
    DefaultButton,
    Button,
    GroupBox,  // holds every later control whose rectangle lies inside it
    CheckBox,
    RadioButton,  // radio buttons with the same parent form one group
    Label,
    CentredLabel,
    Edit,
    PasswordEdit,  // shows the text masked
    DigitsEdit,    // a number field: digits only
    ReadOnlyEdit,  // scrolls horizontally
    ComboBox,      // a drop-down list to choose from; its page fills in the choices
    SunkenLine,    // a horizontal separator
    EtchedFrame,
    Icon,  // the text is the icon number; the picture keeps its own size
    Link,  // CStaticLink
    Browser,
    ProgressList,
};

// One control of a page. In its text a '&' marks the next letter as the keyboard mnemonic, in the
// usual dialog convention.
struct CControlTemplate {
    ControlKind kind;
    CResourceId id;  // {0, nullptr} for a control without an id
    const char* text;
    // x and y are the top-left corner, so a control's right edge is x + width and its bottom y +
    // height; the margin sums below rest on that.
    int x, y, width, height;
};

// A whole page: width and height give its size in dialog units, and controls points at count
// entries read in order. That order decides which group box holds a control.
struct CPageTemplate {
    CResourceId id;
    int width, height;
    const CControlTemplate* controls;
    // Each page sets count to the array's byte size divided by one entry's, so adding or removing
    // an entry keeps it right without editing a number.
    int count;
};

// The single id value shared by the labels, group boxes, frames, lines and icons in the tables
// below.
inline constexpr CResourceId kNoId{0, nullptr};

// Order matters for the group boxes. Upload Options spans x 7 to 203 and y 7 to 49, so the three
// upload check boxes and the refresh period fields after it fall inside it. Start and Hide at x
// 323 come before every box and lie outside them all.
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
    {ControlKind::GroupBox, kNoId, "Internet Address...", 7, 50, 366, 38},
    {ControlKind::Label, IDC_ADDRESS, "", 14, 62, 269, 10},
    {ControlKind::CheckBox, IDC_UPLOAD_IF_CHANGED, "Upload if &Changed?", 287, 61, 79, 10},
    {ControlKind::Label, IDC_ADDRESS6, "", 14, 74, 269, 10},
    {ControlKind::CheckBox, IDC_IPV6, "IPv&6", 287, 73, 79, 10},
    {ControlKind::GroupBox, kNoId, "E&xternal Process", 7, 89, 366, 27},
    {ControlKind::CheckBox, IDC_CALL_EXTERNAL, "Call External &Process", 15, 100, 82, 10},
    {ControlKind::ReadOnlyEdit, IDC_EXTERNAL, "", 125, 97, 222, 14},
    {ControlKind::Button, IDC_BROWSE_EXTERNAL, "...", 351, 97, 15, 14},
    {ControlKind::GroupBox, kNoId, "Pro&gress", 7, 117, 366, 134},
    {ControlKind::ProgressList, IDC_PROGRESS, "", 12, 127, 355, 118},
};

// 22 entries; the width 380 is the Start button's right edge, 323 + 50 = 373, plus a 7-unit margin
// like the one the boxes keep on the left.
inline constexpr CPageTemplate kGeneralTemplate{IDD_GENERAL, 380, 282, kGeneralControls,
                                                sizeof(kGeneralControls) / sizeof(kGeneralControls[0])};

// Edits end at x 70 + 213 = 283, 7 units inside the box's right edge of 290. The Template and Key
// File edits are 195 wide, so their '...' buttons fit from 268 to 283 after a 3-unit gap.
inline constexpr CControlTemplate kFtpControls[] = {
    {ControlKind::GroupBox, kNoId, "FTP", 7, 7, 283, 134},
    {ControlKind::Label, kNoId, "&FTP Site:", 15, 20, 52, 8},
    {ControlKind::Edit, IDC_FTP_SITE, "", 70, 18, 213, 12},
    {ControlKind::Label, kNoId, "S&ecurity:", 15, 35, 52, 8},
    {ControlKind::ComboBox, IDC_FTP_SECURITY, "", 70, 33, 213, 12},
    {ControlKind::CheckBox, IDC_FTP_PASV, "PASV &Mode", 15, 50, 52, 10},
    {ControlKind::Label, kNoId, "FTP Port &Number: ", 170, 50, 60, 8},
    {ControlKind::DigitsEdit, IDC_FTP_PORT, "", 233, 48, 50, 12},
    {ControlKind::Label, kNoId, "&User:", 15, 65, 52, 8},
    {ControlKind::Edit, IDC_FTP_USER, "", 70, 63, 213, 12},
    {ControlKind::Label, kNoId, "&Password:", 15, 80, 52, 8},
    {ControlKind::PasswordEdit, IDC_FTP_PASSWORD, "", 70, 78, 213, 12},
    {ControlKind::Label, kNoId, "Up&load:", 15, 95, 52, 8},
    {ControlKind::Edit, IDC_FTP_UPLOAD, "", 70, 93, 213, 12},
    {ControlKind::Label, kNoId, "&Template:", 15, 110, 52, 8},
    {ControlKind::ReadOnlyEdit, IDC_FTP_TEMPLATE, "", 70, 108, 195, 12},
    {ControlKind::Button, IDC_FTP_BROWSE_TEMPLATE, "...", 268, 108, 15, 12},
    {ControlKind::Label, kNoId, "SFTP &Key File:", 15, 125, 52, 8},
    {ControlKind::Edit, IDC_FTP_KEY_FILE, "", 70, 123, 195, 12},
    {ControlKind::Button, IDC_FTP_BROWSE_KEY_FILE, "...", 268, 123, 15, 12},
};

// 297 is the box's right edge, 290, plus a 7-unit margin, and 148 is its bottom, 7 + 134 = 141,
// plus 7; every page template after this one keeps the same rule.
inline constexpr CPageTemplate kFtpTemplate{IDD_FTP_SETTINGS, 297, 148, kFtpControls,
                                            sizeof(kFtpControls) / sizeof(kFtpControls[0])};

// The second box runs from y 86 to 114 and holds all three radio buttons at y 99, so they share
// one parent and form a single choice. The '&&' in the middle one shows a literal ampersand rather
// than a mnemonic.
inline constexpr CControlTemplate kDynDnsControls[] = {
    {ControlKind::GroupBox, kNoId, "DynDNS.org", 7, 7, 283, 75},
    {ControlKind::Label, kNoId, "&Host Name:", 15, 20, 52, 8},
    {ControlKind::Edit, IDC_DYNDNS_HOST, "", 70, 18, 213, 12},
    {ControlKind::Label, kNoId, "&User:", 15, 35, 52, 8},
    {ControlKind::Edit, IDC_DYNDNS_USER, "", 70, 33, 213, 12},
    {ControlKind::Label, kNoId, "&Password:", 15, 50, 52, 8},
    {ControlKind::PasswordEdit, IDC_DYNDNS_PASSWORD, "", 70, 48, 213, 12},
    {ControlKind::CheckBox, IDC_DYNDNS_WILDCARDS, "&Enable Wildcards", 70, 64, 80, 10},
    {ControlKind::GroupBox, kNoId, "IPv6 Address Sent As (with IPv6 on)", 7, 86, 283, 28},
    {ControlKind::RadioButton, IDC_DYNDNS_IPV6_COMMA, "myip=IPv4,IPv6", 15, 99, 70, 10},
    {ControlKind::RadioButton, IDC_DYNDNS_IPV6_PARAM, "myip=IPv4&&myipv6=IPv6", 94, 99, 98, 10},
    {ControlKind::RadioButton, IDC_DYNDNS_IPV6_SEPARATE, "Two Requests", 204, 99, 70, 10},
};

// 121 is the lower box's bottom, 86 + 28 = 114, plus the 7-unit margin.
inline constexpr CPageTemplate kDynDnsTemplate{IDD_DYNDNS_SETTINGS, 297, 121, kDynDnsControls,
                                               sizeof(kDynDnsControls) / sizeof(kDynDnsControls[0])};

// Security and CA File sit under the server and addresses they go with; the login moved down for them.
inline constexpr CControlTemplate kEmailControls[] = {
    {ControlKind::GroupBox, kNoId, "Email Settings", 7, 7, 244, 163},
    {ControlKind::Label, kNoId, "&Server:", 15, 20, 55, 8},
    {ControlKind::Edit, IDC_EMAIL_SERVER, "", 73, 18, 170, 12},
    {ControlKind::Label, kNoId, "Sen&der:", 15, 35, 55, 8},
    {ControlKind::Edit, IDC_EMAIL_SENDER, "", 73, 33, 170, 12},
    {ControlKind::Label, kNoId, "&Friendly Name:", 15, 50, 55, 8},
    {ControlKind::Edit, IDC_EMAIL_FRIENDLY, "", 73, 48, 170, 12},
    {ControlKind::Label, kNoId, "To:", 15, 65, 55, 8},
    {ControlKind::Edit, IDC_EMAIL_TO, "", 73, 63, 170, 12},
    {ControlKind::Label, kNoId, "Securit&y:", 15, 80, 55, 8},
    {ControlKind::ComboBox, IDC_EMAIL_SECURITY, "", 73, 78, 170, 12},
    {ControlKind::Label, kNoId, "&CA File:", 15, 95, 55, 8},
    {ControlKind::Edit, IDC_EMAIL_CAFILE, "", 73, 93, 152, 12},
    {ControlKind::Button, IDC_EMAIL_BROWSE_CAFILE, "...", 228, 93, 15, 12},
    {ControlKind::SunkenLine, kNoId, "", 15, 114, 228, 2},
    {ControlKind::CheckBox, IDC_EMAIL_ANONYMOUS, "&Anonymous", 15, 124, 60, 10},
    {ControlKind::Label, kNoId, "&User:", 15, 143, 22, 8},
    {ControlKind::Edit, IDC_EMAIL_USER, "", 40, 141, 80, 12},
    {ControlKind::Label, kNoId, "&Password:", 128, 143, 36, 8},
    {ControlKind::PasswordEdit, IDC_EMAIL_PASSWORD, "", 166, 141, 77, 12},
};

// The CA File edit stops at 73 + 152 = 225, so its button, from 228 to 243, ends where the
// 170-wide edits above end. The sunken line at y 114 parts the server settings from the login
// fields.
inline constexpr CPageTemplate kEmailTemplate{IDD_EMAIL_SETTINGS, 258, 177, kEmailControls,
                                              sizeof(kEmailControls) / sizeof(kEmailControls[0])};

// The outer box has no caption. The Log Level box spans x 110 to 282 and y 17 to 51, so both radio
// buttons, at x 122 and 190, lie inside it and form one group. The Enable Logging box at x 15
// stays outside it.
inline constexpr CControlTemplate kLoggingControls[] = {
    {ControlKind::GroupBox, kNoId, "", 7, 7, 283, 75},
    {ControlKind::CheckBox, IDC_LOGGING_ENABLE, "&Enable Logging", 15, 30, 70, 10},
    {ControlKind::GroupBox, kNoId, "Log Level&", 110, 17, 172, 34},
    {ControlKind::RadioButton, IDC_LOG_LEVEL_LOW, "&Low", 122, 31, 40, 10},
    {ControlKind::RadioButton, IDC_LOG_LEVEL_HIGH, "&High", 190, 31, 40, 10},
};

inline constexpr CPageTemplate kLoggingTemplate{IDD_LOGGING_SETTINGS, 297, 89, kLoggingControls,
                                                sizeof(kLoggingControls) / sizeof(kLoggingControls[0])};

// A page field and a fallbacks field for each address family. The closing label is 268 wide, from
// x 15 to 283, the same span as the labels and edits above.
inline constexpr CControlTemplate kAddressControls[] = {
    {ControlKind::GroupBox, kNoId, "Address Check Pages", 7, 7, 283, 92},
    {ControlKind::Label, kNoId, "IPv&4 Page:", 15, 20, 52, 8},
    {ControlKind::Edit, IDC_CHECK_URL, "", 70, 18, 213, 12},
    {ControlKind::Label, kNoId, "&Fallbacks:", 15, 35, 52, 8},
    {ControlKind::Edit, IDC_CHECK_FALLBACKS, "", 70, 33, 213, 12},
    {ControlKind::Label, kNoId, "IPv&6 Page:", 15, 50, 52, 8},
    {ControlKind::Edit, IDC_CHECK_URL6, "", 70, 48, 213, 12},
    {ControlKind::Label, kNoId, "F&allbacks:", 15, 65, 52, 8},
    {ControlKind::Edit, IDC_CHECK_FALLBACKS6, "", 70, 63, 213, 12},
    {ControlKind::Label, kNoId, "Fallback pages are separated by blanks and tried in order.", 15, 82, 268, 8},
};

inline constexpr CPageTemplate kAddressTemplate{IDD_ADDRESS_SETTINGS, 297, 106, kAddressControls,
                                                sizeof(kAddressControls) / sizeof(kAddressControls[0])};

// 24 dialog units wider than the old template: its first line needs that much in the fonts found today.
inline constexpr CControlTemplate kRestartControls[] = {
    {ControlKind::EtchedFrame, kNoId, "", 7, 7, 201, 72},
    {ControlKind::Icon, kNoId, "132", 13, 13, 21, 20},
    {ControlKind::CentredLabel, kNoId, "Relaymark needs to reboot your system in:", 43, 16, 159, 8},
    {ControlKind::CentredLabel, IDC_SECONDS, "N seconds", 13, 32, 189, 8},
    {ControlKind::CentredLabel, kNoId, "Press 'Cancel' to abort this action.", 13, 47, 189, 8},
    {ControlKind::Button, IDCANCEL, "Cancel", 82, 59, 50, 14},
};

// The frame runs from x 7 to 208, centred near 107.5, and the 50-wide Cancel button at x 82
// centres at 107, under the centred labels spanning 13 to 202.
inline constexpr CPageTemplate kRestartTemplate{IDD_RESTART, 215, 86, kRestartControls,
                                                sizeof(kRestartControls) / sizeof(kRestartControls[0])};

// One browser filling the page inside 7-unit margins: 7 + 477 + 7 = 491 and 7 + 275 + 7 = 289, the
// size kHelpTemplate gives.
inline constexpr CControlTemplate kHelpControls[] = {
    {ControlKind::Browser, IDC_HELP_BROWSER, "", 7, 7, 477, 275},
};

inline constexpr CPageTemplate kHelpTemplate{IDD_HELP, 491, 289, kHelpControls,
                                             sizeof(kHelpControls) / sizeof(kHelpControls[0])};

// The two versions stand at 160 rather than 146: the labels before them need that much room in the
// fonts found today.
inline constexpr CControlTemplate kUpdateControls[] = {
    {ControlKind::GroupBox, kNoId, "", 7, 7, 406, 126},
    {ControlKind::Label, kNoId, "A new version of Relaymark is available for download.", 15, 17, 171, 8},
    {ControlKind::Label, kNoId, "You are currently using version:", 15, 34, 100, 8},
    {ControlKind::Label, IDC_CURRENT_VERSION, "CURRENTVER", 160, 34, 51, 8},
    {ControlKind::Label, kNoId, "Latest version available for download:", 15, 43, 120, 8},
    {ControlKind::Label, IDC_LATEST_VERSION, "LATESTVER", 160, 43, 43, 8},
    {ControlKind::Label, kNoId, "You can start the download by clicking the link below:", 15, 61, 170, 8},
    {ControlKind::Link, IDC_DOWNLOAD_LINK, "DOWNLOAD", 15, 70, 391, 20},
    {ControlKind::Label, kNoId, "To view the latest release notes for Relaymark, click the link below:", 15, 94, 220,
     8},
    {ControlKind::Link, IDC_RELNOTES_LINK, "RELNOTES", 15, 104, 391, 20},
};

// Both links are 391 wide, from x 15 to 406, so they stay inside the box, which ends at 7 + 406 =
// 413.
inline constexpr CPageTemplate kUpdateTemplate{IDD_UPDATE, 420, 140, kUpdateControls,
                                               sizeof(kUpdateControls) / sizeof(kUpdateControls[0])};

// What each method carries; the texts come from the engine after every pass.
inline constexpr CControlTemplate kStatusControls[] = {
    {ControlKind::GroupBox, kNoId, "Delivery of the current address", 7, 7, 366, 140},
    {ControlKind::Label, IDC_STATUS_ADDRESS, "", 15, 20, 350, 8},
    {ControlKind::Label, IDC_STATUS_ADDRESS6, "", 15, 30, 350, 8},
    {ControlKind::Label, kNoId, "FTP:", 15, 46, 40, 8},
    {ControlKind::Label, IDC_STATUS_FTP, "", 60, 46, 305, 28},
    {ControlKind::Label, kNoId, "DynDNS:", 15, 78, 40, 8},
    {ControlKind::Label, IDC_STATUS_DYNDNS, "", 60, 78, 305, 28},
    {ControlKind::Label, kNoId, "Email:", 15, 110, 40, 8},
    {ControlKind::Label, IDC_STATUS_EMAIL, "", 60, 110, 305, 28},
};

// Each method's status label is 28 units tall, against 8 for the one-line labels. They start 32
// apart, at y 46, 78 and 110, leaving 4 units between one and the next.
inline constexpr CPageTemplate kStatusTemplate{IDD_STATUS, 380, 154, kStatusControls,
                                               sizeof(kStatusControls) / sizeof(kStatusControls[0])};
