// The desktop program's string table: tray tips (the %s is the instance suffix), menu and page captions.
#pragma once

#include <string_view>

#include "resources/Resource.h"

inline constexpr int IDS_TRAY_LOADING = 110;
inline constexpr int IDS_TRAY_OFFLINE = 111;
inline constexpr int IDS_TRAY_RUNNING = 112;
inline constexpr int IDS_TRAY_POLLING_ERROR = 113;

struct CStringResource {
    int id;
    const char* text;
};

inline constexpr CStringResource kStringTable[] = {
    {IDS_TRAY_LOADING, "Loading Relaymark%s..."},
    {IDS_TRAY_OFFLINE, "Relaymark%s - Offline"},
    {IDS_TRAY_RUNNING, "Relaymark%s - Running"},
    {IDS_TRAY_POLLING_ERROR, "Relaymark%s - Polling Error!"},
};

// Empty for an id the table does not hold.
constexpr std::string_view LoadResourceString(int id) {
    for (const CStringResource& entry : kStringTable)
        if (entry.id == id) return entry.text;
    return {};
}

// Menu 135, first submenu; an empty text is a separator.
inline constexpr CStringResource kTrayMenu[] = {
    {ID_TRAY_OPEN.id, "Open Relaymark..."},
    {0, ""},
    {ID_TRAY_EXIT.id, "&Exit"},
};

// Page captions, in tab order, then the page that appears after a newer release was found.
inline constexpr CStringResource kPageCaptions[] = {
    {IDD_GENERAL.id, "&General"},
    {IDD_STATUS.id, "S&tatus"},
    {IDD_FTP_SETTINGS.id, "&FTP Settings"},
    {IDD_DYNDNS_SETTINGS.id, "&DynDNS Settings"},
    {IDD_EMAIL_SETTINGS.id, "&Email Settings"},
    {IDD_LOGGING_SETTINGS.id, "&Logging Settings"},
    {IDD_ADDRESS_SETTINGS.id, "&Address Check"},
    {IDD_HELP.id, "&Help"},
    {IDD_UPDATE.id, "&Update Available"},
};

inline constexpr const char* kPositiveIntegerMessage = "Please enter a positive integer.";
inline constexpr const char* kIntegerMessage = "Please enter an integer.";
