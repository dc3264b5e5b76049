#include "DynDnsPublisher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/Internet.h"
#include "platform/Text.h"
#include "publish/Failure.h"
#include "publish/PublishContext.h"

namespace {

const int64_t kProviderTroublePause = 30 * 60;

const char* const kHardRefusals[] = {"badauth", "badsys", "badagent", "!donator",
                                     "notfqdn", "nohost", "numhost",  "abuse"};

// Host names may come as a comma-separated list, and IPv6 addresses go as written (a query may hold
// ':'); anything else that a query cannot hold is escaped.
std::string EscapeQueryValue(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_' || c == '~' || c == ',' || c == ':') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            AppendHex(out, c, true);
        }
    }
    return out;
}

// The host of "scheme://user:password@host:port/path": never the credentials, an IPv6 address whole.
std::string HostOf(const std::string& server) {
    size_t scheme = server.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t authorityEnd = server.find_first_of("/?#", start);
    size_t at = server.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && at >= start) start = at + 1;
    size_t end = server[start] == '[' ? server.find(']', start) : server.find_first_of(":/?#", start);
    if (end != std::string::npos && server[start] == '[') ++end;
    return server.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The name of the first value that a request line or header cannot carry as it is; null when there is none.
const char* LineBreakingSetting(const CSettingsRecord& s) {
    const std::pair<const char*, const std::string*> values[] = {{"DynDNSServer", &s.DynDNSServer},
                                                                 {"DynDNSHost", &s.DynDNSHost},
                                                                 {"DynDNSUser", &s.DynDNSUser},
                                                                 {"DynDNSPassword", &s.DynDNSPassword}};
    for (const auto& [name, value] : values)
        if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return name;
    return nullptr;
}

std::string FirstWord(const std::string& body) {
    size_t b = body.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = body.find_first_of(" \t\r\n", b);
    return body.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string FirstLine(const std::string& body) {
    size_t b = body.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = body.find_first_of("\r\n", b);
    std::string line = body.substr(b, e == std::string::npos ? std::string::npos : e - b);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return line.size() > 200 ? line.substr(0, 200) : line;
}

bool IsHardRefusal(const std::string& word) {
    for (const char* r : kHardRefusals)
        if (word == r) return true;
    return false;
}

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(ClockNow().time_since_epoch()).count();
}

// myip: the query's address part, escaped already.
std::string UpdateObject(const std::string& host, const std::string& myip, bool wildcards) {
    return "/nic/update?system=dyndns&hostname=" + EscapeQueryValue(host) + "&" + myip +
           "&wildcard=" + (wildcards ? "ON" : "OFF");
}

// One update request and its answer. 1 for "good" or "nochg".
int SendUpdate(IPublishContext& ctx, const std::string& object, int64_t now);

}  // namespace

std::string DynDnsUpdateObject(const std::string& host, const std::string& address, bool wildcards) {
    return UpdateObject(host, "myip=" + EscapeQueryValue(address), wildcards);
}

std::vector<std::string> DynDnsUpdateObjects(const std::string& host, const std::string& address,
                                             const std::string& address6, bool wildcards, const std::string& mode) {
    if (address6.empty()) return {DynDnsUpdateObject(host, address, wildcards)};
    std::string v4 = EscapeQueryValue(address), v6 = EscapeQueryValue(address6);
    std::string m = Trim(mode);
    if (EqualNoCase(m, "separate"))
        return {DynDnsUpdateObject(host, address, wildcards), DynDnsUpdateObject(host, address6, wildcards)};
    if (EqualNoCase(m, "param")) return {UpdateObject(host, "myip=" + v4 + "&myipv6=" + v6, wildcards)};
    return {UpdateObject(host, "myip=" + v4 + "," + v6, wildcards)};
}

std::string DynDnsSettingsFingerprint(const CSettingsRecord& s) {
    // FNV-1a over every value that shapes the request.
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](const std::string& v) {
        for (unsigned char c : v) h = (h ^ c) * 1099511628211ULL;
        h = (h ^ 0xff) * 1099511628211ULL;
    };
    mix(s.DynDNSServer);
    mix(s.DynDNSHost);
    mix(s.DynDNSUser);
    mix(s.DynDNSPassword);
    mix(s.DynDNSWildcards ? "1" : "0");
    // Only with IPv6 on, so that a hold given before IPv6 existed keeps its fingerprint.
    if (s.IPv6) mix("IPv6 " + Trim(s.DynDNSIPv6Mode));
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

void ClearDynDnsHold(IPublishContext& ctx) { ctx.State().DynDNSHold.clear(); }

int PublishDynDns(IPublishContext& ctx) {
    const CSettingsRecord& s = ctx.Settings();
    ctx.ReportProgress("Publishing IP Address via DynDNS");
    if (const char* name = LineBreakingSetting(s))
        return Fail(ctx, FailureKind::Refused,
                    std::string("ERR: Error publishing new address via dynDNS - ") + name +
                        " cannot hold a line end or a NUL byte");

    // A refusal stays in force while the settings it was given for are unchanged.
    CEngineState& state = ctx.State();
    const std::string hold = state.DynDNSHold;
    if (!hold.empty()) {
        size_t blank = hold.find(' ');
        std::string code = hold.substr(0, blank);
        std::string fingerprint = blank == std::string::npos ? "" : hold.substr(blank + 1);
        if (fingerprint == DynDnsSettingsFingerprint(s))
            return Fail(ctx, FailureKind::Refused,
                        "ERR: DynDNS update held back - the server refused the last update with \"" + code +
                            "\"; change the DynDNS settings or press Start to try again");
        state.DynDNSHold.clear();
    }
    int64_t retryAfter = std::strtoll(state.DynDNSRetryAfter.c_str(), nullptr, 10);
    int64_t now = NowSeconds();
    if (retryAfter != 0 && now < retryAfter && retryAfter - now <= kProviderTroublePause)
        return Fail(ctx, FailureKind::Refused,
                    "ERR: DynDNS update held back - the server reported trouble of its own; next attempt in " +
                        std::to_string((retryAfter - now + 59) / 60) + " minutes");

    const std::string server = s.DynDNSServer;
    ctx.ReportProgress("Connecting to %s", HostOf(server).c_str());
    // Each request is read by the dyndns2 rules; the first that fails ends the update.
    for (const std::string& object : DynDnsUpdateObjects(s.DynDNSHost, ctx.CurrentAddress(), ctx.CurrentAddress6(),
                                                         s.DynDNSWildcards != 0, s.DynDNSIPv6Mode))
        if (!SendUpdate(ctx, object, now)) return 0;
    state.DynDNSRetryAfter.clear();
    ctx.ReportProgress("Publishing IP Address via DynDNS - Done");
    return 1;
}

namespace {

int SendUpdate(IPublishContext& ctx, const std::string& object, int64_t now) {
    const CSettingsRecord& s = ctx.Settings();
    CEngineState& state = ctx.State();
    const std::string& server = s.DynDNSServer;

    uint32_t status = 0;
    bool credentialsOffered = false;
    std::string body;
    try {
        CInternetSession* session = ctx.Session();
        if (!session) throw CInternetException("no internet session");
        std::unique_ptr<CHttpConnection> connection =
            session->GetHttpConnection(server, 0, s.DynDNSUser, s.DynDNSPassword);
        std::unique_ptr<CHttpFile> file = connection->OpenRequest(object);
        file->SendRequest();
        status = file->QueryInfoStatusCode();
        credentialsOffered = file->CredentialsOffered();
        char buffer[512];
        body.assign(buffer, file->Read(buffer, sizeof buffer));
        file->Close();
        connection->Close();
    } catch (const CInternetException& e) {
        return Fail(ctx, FailureKind::Transient, "ERR: Error publishing new address via dynDNS - " + ErrorText(e));
    }

    std::string word = FirstWord(body);
    if (status / 100 == 2 && (word == "good" || word == "nochg")) return 1;

    std::string answer = FirstLine(body);
    std::string line = "ERR: Error publishing new address via dynDNS - " + std::to_string(status) + " " +
                       (answer.empty() ? "(empty reply)" : answer);
    // A 401 after our credentials were offered is the account's refusal, whatever the body says. Only a
    // server that saw them can refuse them: one a redirect led to never does.
    bool refusedCredentials = status == 401 || word == "badauth";
    if ((IsHardRefusal(word) || status == 401) && (credentialsOffered || !refusedCredentials)) {
        std::string code = IsHardRefusal(word) ? word : "badauth";
        Fail(ctx, FailureKind::Refused, line);
        state.DynDNSHold = code + " " + DynDnsSettingsFingerprint(s);
        ctx.ReportProgress(
            "ERR: DynDNS refused the update with \"%s\"; no further update is sent until the DynDNS settings are "
            "changed or Start is pressed",
            code.c_str());
        return 0;
    }
    if (word == "dnserr" || word == "911") {
        state.DynDNSRetryAfter = std::to_string(now + kProviderTroublePause);
        return Fail(ctx, FailureKind::Refused, line);
    }
    // Anything else (an error page, a proxy's answer) may be the connection's fault: the usual rule.
    return Fail(ctx, FailureKind::Transient, line);
}

}  // namespace
