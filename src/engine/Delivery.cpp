/*
 * Keeps and reports, for each delivery method, whether the current address has gone out. Members
 * maps a method to six string fields of CEngineState through pointers to members, so
 * RecordDelivery, RecordFailure and HasDelivered share one path for FTP, DynDNS and Email. A
 * delivery counts only while the stored address, a positive time and a fingerprint of the method's
 * own settings all still match, so changing those settings makes the address due again.
 * DeliveryStatusOf reads the same fields, plus the DynDNS hold, to build the lines --status
 * prints. Times are stored as decimal seconds strings, which ParseStatusTime reads back, turning
 * anything malformed into 0.
 */
#include "engine/Delivery.h"

#include <chrono>

#include "platform/Clock.h"
#include "publish/DynDnsPublisher.h"

namespace {

using K = SettingKey;

// Six fields per method: the last delivered address, its time, the settings fingerprint it went
// with, the last failure text and time, and the start of the current run of failures.
struct CDeliveryMembers {
    std::string CEngineState::*delivered;
    std::string CEngineState::*deliveredAt;
    std::string CEngineState::*deliveredWith;
    std::string CEngineState::*failure;
    std::string CEngineState::*failedAt;
    std::string CEngineState::*failingSince;
};

using S = CEngineState;

// An out-of-range method value falls back to the FTP fields, as OwnSettings does.
const CDeliveryMembers& Members(DeliveryMethod method) {
    static const CDeliveryMembers kFtp{&S::FTPDelivered, &S::FTPDeliveredAt, &S::FTPDeliveredWith,
                                       &S::FTPFailure,   &S::FTPFailedAt,    &S::FTPFailingSince};
    static const CDeliveryMembers kDynDns{&S::DynDNSDelivered, &S::DynDNSDeliveredAt, &S::DynDNSDeliveredWith,
                                          &S::DynDNSFailure,   &S::DynDNSFailedAt,    &S::DynDNSFailingSince};
    static const CDeliveryMembers kEmail{&S::EmailDelivered, &S::EmailDeliveredAt, &S::EmailDeliveredWith,
                                         &S::EmailFailure,   &S::EmailFailedAt,    &S::EmailFailingSince};
    switch (method) {
        case DeliveryMethod::Ftp:
            return kFtp;
        case DeliveryMethod::DynDns:
            return kDynDns;
        case DeliveryMethod::Email:
            return kEmail;
    }
    return kFtp;
}

// The settings that shape what each method sends and where.
const std::vector<SettingKey>& OwnSettings(DeliveryMethod method) {
    // Only these settings go into a method's fingerprint; changing any other setting leaves its
    // deliveries standing.
    static const std::vector<SettingKey> kFtp{K::FTPSite, K::User, K::Password,    K::Template,  K::Upload,
                                              K::PASV,    K::Port, K::FTPSecurity, K::FTPKeyFile};
    static const std::vector<SettingKey> kDynDns{K::DynDNSServer,   K::DynDNSHost,      K::DynDNSUser,
                                                 K::DynDNSPassword, K::DynDNSWildcards, K::DynDNSIPv6Mode};
    static const std::vector<SettingKey> kEmail{K::EmailServer,    K::EmailSender, K::EmailFriendly, K::EmailTo,
                                                K::EmailAnonymous, K::EmailUser,   K::EmailPassword, K::EmailSecurity};
    switch (method) {
        case DeliveryMethod::Ftp:
            return kFtp;
        case DeliveryMethod::DynDns:
            return kDynDns;
        case DeliveryMethod::Email:
            return kEmail;
    }
    return kFtp;
}

// A DynDNS refusal or pause in force, in words; empty when there is none.
std::string DynDnsHoldReason(const CSettingsRecord& settings, const CEngineState& state, int64_t now) {
    // DynDNSHold is a code, a blank and a settings fingerprint, and with no blank the fingerprint
    // is empty. The hold counts only while that fingerprint matches the current DynDNS settings,
    // so editing them lifts it.
    if (!state.DynDNSHold.empty()) {
        size_t blank = state.DynDNSHold.find(' ');
        std::string code = state.DynDNSHold.substr(0, blank);
        std::string fingerprint = blank == std::string::npos ? "" : state.DynDNSHold.substr(blank + 1);
        if (fingerprint == DynDnsSettingsFingerprint(settings))
            return "the server refused the last update with \"" + code +
                   "\"; change the DynDNS settings or press Start to try again";
    }
    // A retry time counts only when it lies ahead and at most 1800 seconds away. At now 1000, a
    // retry time of 2500 holds but 3000 does not; an empty or malformed value parses to 0 and
    // never holds.
    int64_t retryAfter = ParseStatusTime(state.DynDNSRetryAfter);
    if (retryAfter > now && retryAfter - now <= 30 * 60)
        return "the server reported trouble of its own; next attempt at " + FormatStatusTime(retryAfter);
    return {};
}

}  // namespace

const char* MethodName(DeliveryMethod method) {
    switch (method) {
        case DeliveryMethod::Ftp:
            return "FTP";
        case DeliveryMethod::DynDns:
            return "DynDNS";
        case DeliveryMethod::Email:
            return "Email";
    }
    return "";
}

bool MethodEnabled(const CSettingsRecord& settings, DeliveryMethod method) {
    switch (method) {
        case DeliveryMethod::Ftp:
            return settings.UploadFTP != 0;
        case DeliveryMethod::DynDns:
            return settings.UploadDynDNS != 0;
        case DeliveryMethod::Email:
            return settings.UploadEmail != 0;
    }
    return false;
}

std::string MethodFingerprint(const CSettingsRecord& settings, DeliveryMethod method) {
    // DynDNS and Email fingerprint their own settings exactly as stored.
    if (method != DeliveryMethod::Ftp) return RecordFingerprint(settings, OwnSettings(method));
    // The publisher writes "www" back as "www/": the same folder must not make the page due again.
    CSettingsRecord normalised = settings;
    // An empty Upload becomes "/" as well.
    if (normalised.Upload.empty() || normalised.Upload.back() != '/') normalised.Upload += '/';
    return RecordFingerprint(normalised, OwnSettings(method));
}

std::string AddressPair(const std::string& address, const std::string& address6) {
    return address6.empty() || address.empty() ? address : address + ", " + address6;
}

bool HasDelivered(const CSettingsRecord& settings, const CEngineState& state, DeliveryMethod method,
                  const std::string& address) {
    const CDeliveryMembers& m = Members(method);
    // An empty address is never delivered. The time must parse positive and the fingerprint must
    // match the current settings, so moving the FTP folder after a delivery makes FTP due again.
    return !address.empty() && state.*m.delivered == address && ParseStatusTime(state.*m.deliveredAt) > 0 &&
           state.*m.deliveredWith == MethodFingerprint(settings, method);
}

void RecordDelivery(const CSettingsRecord& settings, CEngineState& state, DeliveryMethod method,
                    const std::string& address, int64_t now) {
    const CDeliveryMembers& m = Members(method);
    // A repeat delivery of the same address with the same settings keeps the first time. Either
    // way, failingSince is cleared below to end the failure run, while the last failure text and
    // time are kept.
    if (!HasDelivered(settings, state, method, address)) {
        state.*m.delivered = address;
        state.*m.deliveredAt = std::to_string(now);
        state.*m.deliveredWith = MethodFingerprint(settings, method);
    }
    (state.*m.failingSince).clear();
}

void RecordFailure(CEngineState& state, DeliveryMethod method, const std::string& why, int64_t now) {
    const CDeliveryMembers& m = Members(method);
    state.*m.failure = why;
    state.*m.failedAt = std::to_string(now);
    // failingSince is set only at the first failure of a run: failures at 100 and 160 leave
    // failingSince at 100 and failedAt at 160.
    if (ParseStatusTime(state.*m.failingSince) == 0) state.*m.failingSince = std::to_string(now);
}

std::string CMethodStatus::Text() const {
    switch (kind) {
        case Off:
            return "off";
        case Delivered:
            return "delivered " + address + " at " + FormatStatusTime(since);
        case Pending: {
            std::string text = "pending";
            // A since of 0, meaning neither a failure run nor a found time, is left out.
            if (since > 0) text += " since " + FormatStatusTime(since);
            if (!failure.empty()) text += ": " + failure;
            return text;
        }
        case Held:
            return "held: " + reason;
    }
    return {};
}

bool CDeliveryStatus::AllDelivered() const {
    // Held counts as not delivered. Only Off and Delivered pass, so a list with every method off
    // counts as all delivered.
    for (const CMethodStatus& m : methods)
        if (m.kind != CMethodStatus::Off && m.kind != CMethodStatus::Delivered) return false;
    return true;
}

std::vector<std::string> CDeliveryStatus::Lines() const {
    std::vector<std::string> lines;
    if (address.empty())
        lines.push_back("Current Web address: unknown");
    else if (foundAt > 0)
        lines.push_back("Current Web address: " + address + " (found at " + FormatStatusTime(foundAt) + ")");
    else
        lines.push_back("Current Web address: " + address);
    // The IPv6 line appears only when IPv6 is enabled in the settings.
    if (ipv6) lines.push_back("Current IPv6 address: " + (address6.empty() ? std::string("unknown") : address6));
    for (const CMethodStatus& m : methods) lines.push_back(std::string(MethodName(m.method)) + ": " + m.Text());
    return lines;
}

CDeliveryStatus DeliveryStatusOf(const CSettingsRecord& settings, const CEngineState& state, int64_t now) {
    CDeliveryStatus status;
    status.address = state.LastAddress;
    status.ipv6 = settings.IPv6 != 0;
    if (status.ipv6) status.address6 = state.LastAddress6;
    // Delivery is judged against the IPv4 and IPv6 pair together, so a new IPv6 address alone
    // makes an enabled method pending.
    const std::string carried = AddressPair(status.address, status.address6);
    status.foundAt = ParseStatusTime(state.LastAddressFound);
    for (DeliveryMethod method : kDeliveryMethods) {
        CMethodStatus m;
        m.method = method;
        const CDeliveryMembers& fields = Members(method);
        // Checks run in order: off, delivered, held (DynDNS only), then pending; a delivered
        // method shows no hold even when one is recorded.
        if (!MethodEnabled(settings, method)) {
            m.kind = CMethodStatus::Off;
        } else if (HasDelivered(settings, state, method, carried)) {
            m.kind = CMethodStatus::Delivered;
            m.address = carried;
            m.since = ParseStatusTime(state.*fields.deliveredAt);
        } else if (std::string reason = method == DeliveryMethod::DynDns ? DynDnsHoldReason(settings, state, now) : "";
                   !reason.empty()) {
            m.kind = CMethodStatus::Held;
            m.reason = reason;
        } else {
            m.kind = CMethodStatus::Pending;
            int64_t failing = ParseStatusTime(state.*fields.failingSince);
            // A pending method with no failure run dates from when the address was found, and then
            // carries no failure text.
            m.since = failing > 0 ? failing : status.foundAt;
            if (failing > 0) m.failure = state.*fields.failure;
        }
        status.methods.push_back(m);
    }
    return status;
}

std::string FormatStatusTime(int64_t seconds) {
    // Local time, as hours:minutes:seconds followed by day/month/year.
    return FormatLocalTime(ToLocalTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))),
                           "%H:%M:%S %d/%m/%Y");
}

int64_t ParseStatusTime(const std::string& text) {
    // At most 18 digits keeps value below 10^18, within int64_t. Longer, empty or signed text, or
    // any other character, gives 0.
    if (text.empty() || text.size() > 18) return 0;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

int64_t NowSeconds() { return std::chrono::duration_cast<std::chrono::seconds>(ClockNow().time_since_epoch()).count(); }
