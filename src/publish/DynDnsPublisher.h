// The DynDNS method: one authenticated GET of /nic/update on the update server, its answer read by the
// dyndns2 protocol. A hard refusal holds back further updates until the user changes the DynDNS
// settings or presses Start, as the protocol asks of clients; the provider's own trouble ("dnserr",
// "911") holds them back for 30 minutes.
#pragma once

#include <cstdint>
#include <string>

class IPublishContext;
struct CSettingsRecord;

// 1 when the server answered "good" or "nochg"; 0 otherwise (and while updates are held back).
int PublishDynDns(IPublishContext& ctx);

// "/nic/update?system=dyndns&hostname=%s&myip=%s&wildcard=ON|OFF".
std::string DynDnsUpdateObject(const std::string& host, const std::string& address, bool wildcards);

// Lifts a hold left by a hard refusal (the Start button).
void ClearDynDnsHold(IPublishContext& ctx);

// Identifies the DynDNS settings a refusal was given for; a change of any of them lifts the hold.
std::string DynDnsSettingsFingerprint(const CSettingsRecord& settings);
