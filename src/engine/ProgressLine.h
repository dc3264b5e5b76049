// How a progress line is shown, in the window's list and on relaymarkd's standard output alike, and what
// the engine's progress sink does to a text before anybody sees it.
#pragma once

#include <string>
#include <vector>

struct CSettingsRecord;

// "[%H:%M:%S %d/%m/%Y] text" with the local time now; the text is cleaned (CleanOutputText), so a line
// stays one line and no control character reaches a terminal.
std::string FormatProgressLine(const std::string& text);

// The forms in which a server may echo a password of the record: as it is, in Base64, and in Base64 together
// with its user name as HTTP Basic ("user:password") and SASL PLAIN ("\0user\0password") carry it.
std::vector<std::string> PasswordForms(const CSettingsRecord& record);

// A text of the sink made fit to show and to log: every secret masked, then cleaned.
std::string CleanProgressText(const std::string& text, const std::vector<std::string>& secrets);
