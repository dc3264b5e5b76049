/*
 * Stamps each progress line with the local time and prepares the engine's texts for display:
 * PasswordForms lists every way a record's passwords might appear, and CleanProgressText masks
 * those forms before cleaning the text.
 */
#include "engine/ProgressLine.h"

#include "mail/Base64.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "settings/Settings.h"

namespace {

// A fresh codec per call, so the result is copied out before the codec and its buffer go away.
std::string Base64Of(const std::string& bytes) {
    CBase64 codec;
    codec.EncodeBlock(bytes.data(), bytes.size());
    return std::string(codec.EncodedResult(), codec.EncodedLength());
}

}  // namespace

std::string FormatProgressLine(const std::string& text) {
    std::string line = "[";
    line += FormatLocalTime(LocalNow(), "%H:%M:%S %d/%m/%Y");
    line += "] ";
    line += CleanOutputText(text);
    return line;
}

std::vector<std::string> PasswordForms(const CSettingsRecord& record) {
    std::vector<std::string> forms;
    const std::pair<const std::string*, const std::string*> accounts[] = {
        {&record.User, &record.Password},
        {&record.DynDNSUser, &record.DynDNSPassword},
        {&record.EmailUser, &record.EmailPassword},
    };
    for (const auto& [user, password] : accounts) {
        // An account with an empty password adds nothing; each other account adds four forms.
        if (password->empty()) continue;
        forms.push_back(*password);
        forms.push_back(Base64Of(*password));
        forms.push_back(Base64Of(*user + ":" + *password));
        // The NUL separators are added as chars, because a string literal would end at the first
        // NUL.
        forms.push_back(Base64Of(std::string(1, '\0') + *user + '\0' + *password));
    }
    return forms;
}

std::string CleanProgressText(const std::string& text, const std::vector<std::string>& secrets) {
    // Masking comes first, so secrets are matched against the text as it arrived, before cleaning
    // replaces any of its characters.
    return CleanOutputText(MaskSecrets(text, secrets));
}
