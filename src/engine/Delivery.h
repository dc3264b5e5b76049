// Delivery state per method: which address FTP, DynDNS and e-mail each carry, with which settings, since
// when one has been failing, and the facts relaymarkd --status and the Status page show from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/Settings.h"

enum class DeliveryMethod { Ftp, DynDns, Email };
inline constexpr DeliveryMethod kDeliveryMethods[] = {DeliveryMethod::Ftp, DeliveryMethod::DynDns,
                                                      DeliveryMethod::Email};

// "FTP", "DynDNS", "Email".
const char* MethodName(DeliveryMethod method);
bool MethodEnabled(const CSettingsRecord& settings, DeliveryMethod method);
// Changes when one of the method's own settings does: a delivery made with other settings is due again.
std::string MethodFingerprint(const CSettingsRecord& settings, DeliveryMethod method);

// What a method delivers: the IPv4 address, with the IPv6 address beside it once one is known
// ("198.51.100.7, 2001:db8::7"). A change of either makes the methods due.
std::string AddressPair(const std::string& address, const std::string& address6);

// The method carries this address, delivered with its current settings. Hand-written garbage reads as
// not delivered.
bool HasDelivered(const CSettingsRecord& settings, const CEngineState& state, DeliveryMethod method,
                  const std::string& address);
// A delivery of the address; its time changes only when the address or the settings did, so passes that
// deliver the same page again write nothing.
void RecordDelivery(const CSettingsRecord& settings, CEngineState& state, DeliveryMethod method,
                    const std::string& address, int64_t now);
void RecordFailure(CEngineState& state, DeliveryMethod method, const std::string& why, int64_t now);

struct CMethodStatus {
    enum Kind { Off, Delivered, Pending, Held };
    DeliveryMethod method = DeliveryMethod::Ftp;
    Kind kind = Off;
    std::string address;  // Delivered: the address it carries
    int64_t since = 0;    // Delivered: when; Pending: since when (0: unknown)
    std::string failure;  // Pending: the last failure, if any
    std::string reason;   // Held: why

    // "off", "delivered ADDRESS at TIME", "pending since TIME: LAST FAILURE" or "held: REASON".
    std::string Text() const;
};

struct CDeliveryStatus {
    std::string address;   // empty when the last refresh found none
    bool ipv6 = false;     // IPv6 is on
    std::string address6;  // the last IPv6 address found; empty when none is known
    int64_t foundAt = 0;
    std::vector<CMethodStatus> methods;  // FTP, DynDNS, Email

    // Every enabled method carries the current address (true when none is enabled).
    bool AllDelivered() const;
    // The address line, with IPv6 on the IPv6 address line, then "FTP: ...", "DynDNS: ...", "Email: ...".
    std::vector<std::string> Lines() const;
};

CDeliveryStatus DeliveryStatusOf(const CSettingsRecord& settings, const CEngineState& state, int64_t now);

// Epoch seconds as the progress lines show times: "%H:%M:%S %d/%m/%Y", local time.
std::string FormatStatusTime(int64_t seconds);
// Whole epoch seconds; 0 for an empty or malformed text.
int64_t ParseStatusTime(const std::string& text);
int64_t NowSeconds();
