// The DynDNS method: an authenticated GET of /nic/update on the update server (two when the IPv6 address
// goes separately), each answer read by the dyndns2 protocol. A hard refusal holds back further updates until the user
// changes the DynDNS settings or presses Start, as the protocol asks of clients; the provider's own trouble ("dnserr",
// "911") holds them back for 30 minutes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IPublishContext;
struct CSettingsRecord;

// 1 when the server answered "good" or "nochg"; 0 otherwise (and while updates are held back).
int PublishDynDns(IPublishContext& ctx);

// "/nic/update?system=dyndns&hostname=%s&myip=%s&wildcard=ON|OFF".
std::string DynDnsUpdateObject(const std::string& host, const std::string& address, bool wildcards);

// The requests that announce both addresses, by "DynDNSIPv6Mode": "comma" (the default, and what any other
// text means) one request with myip=IPV4,IPV6; "param" one with myip=IPV4&myipv6=IPV6; "separate" two,
// IPv4 first. Without an IPv6 address, the one IPv4 request.
std::vector<std::string> DynDnsUpdateObjects(const std::string& host, const std::string& address,
                                             const std::string& address6, bool wildcards, const std::string& mode);

// Lifts a hold left by a hard refusal (the Start button).
void ClearDynDnsHold(IPublishContext& ctx);

// Identifies the DynDNS settings a refusal was given for; a change of any of them lifts the hold.
std::string DynDnsSettingsFingerprint(const CSettingsRecord& settings);
