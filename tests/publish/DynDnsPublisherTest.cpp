// The DynDNS update against a loopback server that challenges like the real service.
#include "publish/DynDnsPublisher.h"

#include <gtest/gtest.h>

#include "FakePublishContext.h"
#include "fixtures/FileServers.h"
#include "fixtures/HttpServer.h"
#include "platform/Internet.h"

namespace {

class DynDnsPublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.RequireBasicAuth("me", "pa:ss w0rd");
        ctx.settings.DynDNSServer = server.Url();
        ctx.settings.DynDNSHost = "myhost.example.org";
        ctx.settings.DynDNSUser = "me";
        ctx.settings.DynDNSPassword = "pa:ss w0rd";
        ctx.settings.Reboot = 1;
        ctx.session = &session;
    }
    void Answer(int status, const std::string& body) { server.Route("/nic/update", CHttpReply::Text(status, body)); }
    bool Saw(const std::string& line) const {
        return std::find(ctx.lines.begin(), ctx.lines.end(), line) != ctx.lines.end();
    }

    CHttpServer server;
    CInternetSession session{"Relaymark", {2, 2}};
    CFakePublishContext ctx;
};

TEST_F(DynDnsPublisherTest, RequestFormAndCredentials) {
    Answer(200, "good 203.0.113.7\n");
    ctx.settings.DynDNSWildcards = 1;
    EXPECT_EQ(PublishDynDns(ctx), 1);
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"Publishing IP Address via DynDNS", "Connecting to 127.0.0.1",
                                                   "Publishing IP Address via DynDNS - Done"}));
    std::vector<CHttpRequest> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    const CHttpRequest& last = requests.back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.version, "HTTP/1.0");
    EXPECT_EQ(last.target, "/nic/update?system=dyndns&hostname=myhost.example.org&myip=203.0.113.7&wildcard=ON");
    EXPECT_TRUE(last.hasBasicAuth);
    EXPECT_EQ(last.authUser, "me");
    EXPECT_EQ(last.authPassword, "pa:ss w0rd");
    EXPECT_EQ(last.Header("User-Agent"), "Relaymark");
    EXPECT_EQ(ctx.restartRuleCalls, 0);

    EXPECT_EQ(DynDnsUpdateObject("", "1.2.3.4", false),
              "/nic/update?system=dyndns&hostname=&myip=1.2.3.4&wildcard=OFF");
    EXPECT_EQ(DynDnsUpdateObject("a.example.org,b.example.org", "1.2.3.4", false),
              "/nic/update?system=dyndns&hostname=a.example.org,b.example.org&myip=1.2.3.4&wildcard=OFF");
    EXPECT_EQ(DynDnsUpdateObject("x&myip=6.6.6.6", "1.2.3.4", false),
              "/nic/update?system=dyndns&hostname=x%26myip%3D6.6.6.6&myip=1.2.3.4&wildcard=OFF");
}

TEST_F(DynDnsPublisherTest, ReplyClasses) {
    const struct {
        int status;
        const char* body;
        int result;
        const char* errorLine;  // empty for success
        bool restartRule;
    } cases[] = {
        {200, "nochg 203.0.113.7", 1, "", false},
        {200, "good", 1, "", false},
        {200, "<html>captive portal</html>", 0,
         "ERR: Error publishing new address via dynDNS - 200 <html>captive portal</html>", true},
        {500, "", 0, "ERR: Error publishing new address via dynDNS - 500 (empty reply)", true},
        {200, "dnserr", 0, "ERR: Error publishing new address via dynDNS - 200 dnserr", false},
        {200, "badauth", 0, "ERR: Error publishing new address via dynDNS - 200 badauth", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ctx.lines.clear();
        ctx.restartRuleCalls = 0;
        ctx.state.DynDNSHold.clear();
        ctx.state.DynDNSRetryAfter.clear();
        Answer(c.status, c.body);
        EXPECT_EQ(PublishDynDns(ctx), c.result);
        if (*c.errorLine) {
            EXPECT_TRUE(Saw(c.errorLine)) << ctx.lines.back();
        }
        EXPECT_EQ(ctx.restartRuleCalls > 0, c.restartRule);
        if (c.result == 0) {
            EXPECT_EQ(ctx.trayStates.back(), TrayPollingError);
        }
    }
}

// One request per update over TLS: the credentials go with it. Over plain HTTP (the fixture above) they
// go only in answer to the challenge, so a server offering Digest never sees the password.
TEST_F(DynDnsPublisherTest, OverHttpsTheCredentialsGoWithTheOneRequest) {
    CHttpsPage page("good 203.0.113.7");
    CInternetSession tls{"Relaymark", {5, 5}};
    tls.SetCAFile(page.CaFile());
    ctx.session = &tls;
    ctx.settings.DynDNSServer = page.Url();
    EXPECT_EQ(PublishDynDns(ctx), 1) << ctx.lines.back();
    // "me:pa:ss w0rd" in Base64.
    EXPECT_EQ(page.Transcript(),
              (std::vector<std::string>{"GET /nic/update?system=dyndns&hostname=myhost.example.org&myip=203.0.113.7&"
                                        "wildcard=OFF (Basic bWU6cGE6c3MgdzByZA==)"}));

    Answer(200, "good 203.0.113.7");
    ctx.session = &session;
    ctx.settings.DynDNSServer = server.Url();
    EXPECT_EQ(PublishDynDns(ctx), 1);
    std::vector<CHttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].hasBasicAuth);
    EXPECT_TRUE(requests[1].hasBasicAuth);
}

TEST_F(DynDnsPublisherTest, HardRefusalHoldsUntilTheSettingsChange) {
    CPinnedClock clock(kPinnedMoment);
    Answer(200, "badauth");
    EXPECT_EQ(PublishDynDns(ctx), 0);
    size_t sent = server.RequestCount();
    ASSERT_GT(sent, 0u);

    // Later dispatches send nothing.
    for (int i = 0; i < 3; ++i) {
        ctx.lines.clear();
        EXPECT_EQ(PublishDynDns(ctx), 0);
        EXPECT_EQ(ctx.lines.size(), 2u);
        EXPECT_NE(ctx.lines.back().find("\"badauth\""), std::string::npos);
    }
    EXPECT_EQ(server.RequestCount(), sent);
    EXPECT_EQ(ctx.restartRuleCalls, 0);

    // A changed password lifts the hold.
    server.RequireBasicAuth("me", "N3wPw");
    ctx.settings.DynDNSPassword = "N3wPw";
    Answer(200, "good");
    EXPECT_EQ(PublishDynDns(ctx), 1);
    EXPECT_EQ(ctx.state.DynDNSHold, "");

    // So does the Start button.
    Answer(401, "");
    server.RequireBasicAuth("me", "other");
    EXPECT_EQ(PublishDynDns(ctx), 0);  // 401 after credentials: refused
    EXPECT_NE(ctx.state.DynDNSHold, "");
    ClearDynDnsHold(ctx);
    server.RequireBasicAuth("me", "N3wPw");
    Answer(200, "good");
    EXPECT_EQ(PublishDynDns(ctx), 1);

    // No credential ever reaches a progress line.
    for (const std::string& line : ctx.lines) {
        EXPECT_EQ(line.find("N3wPw"), std::string::npos) << line;
        EXPECT_EQ(line.find("pa:ss"), std::string::npos) << line;
    }
}

TEST_F(DynDnsPublisherTest, ProviderTroublePausesThirtyMinutes) {
    auto at = [](long long s) {
        SetTimeSourceForTesting([s] { return std::chrono::system_clock::time_point(std::chrono::seconds(s)); });
    };
    at(kPinnedMoment);
    Answer(200, "911");
    EXPECT_EQ(PublishDynDns(ctx), 0);
    size_t sent = server.RequestCount();
    at(kPinnedMoment + 29 * 60);
    EXPECT_EQ(PublishDynDns(ctx), 0);
    EXPECT_EQ(server.RequestCount(), sent);
    EXPECT_NE(ctx.lines.back().find("held back"), std::string::npos);
    at(kPinnedMoment + 30 * 60);
    Answer(200, "good");
    EXPECT_EQ(PublishDynDns(ctx), 1);
    EXPECT_GT(server.RequestCount(), sent);
    SetTimeSourceForTesting(nullptr);
}

TEST_F(DynDnsPublisherTest, ConnectionFailuresApplyTheRestartRule) {
    ctx.settings.DynDNSServer = "http://127.0.0.1:1";
    EXPECT_EQ(PublishDynDns(ctx), 0);
    ASSERT_GE(ctx.lines.size(), 4u);
    EXPECT_EQ(ctx.lines[1], "Connecting to 127.0.0.1");
    EXPECT_EQ(ctx.lines[2].rfind("ERR: Error publishing new address via dynDNS - ", 0), 0u) << ctx.lines[2];
    EXPECT_EQ(ctx.lines[3], "1 Retry...Trying again");
    EXPECT_EQ(ctx.restart.Budget(), 2);

    // A server that hangs fails within the stall time-out.
    ctx.lines.clear();
    ctx.settings.DynDNSServer = server.Url();
    server.Route("/nic/update", CHttpReply::Hang());
    EXPECT_EQ(PublishDynDns(ctx), 0);
    EXPECT_EQ(ctx.lines.back(), "2 Retry...Trying again");

    // No session at all fails the same way.
    ctx.session = nullptr;
    ctx.restart.SetBudget(0);
    EXPECT_EQ(PublishDynDns(ctx), 0);
    EXPECT_EQ(ctx.restartRequests, 1);
}

// Injection values × DynDNS: a value that goes into the request and holds a line end or a NUL is refused
// with a clear line before anything is sent.
TEST_F(DynDnsPublisherTest, LineEndsAndNulInTheRequestValuesAreRefusedBeforeConnecting) {
    Answer(200, "good");
    const std::pair<const char*, std::string CSettingsRecord::*> fields[] = {
        {"DynDNSServer", &CSettingsRecord::DynDNSServer},
        {"DynDNSHost", &CSettingsRecord::DynDNSHost},
        {"DynDNSUser", &CSettingsRecord::DynDNSUser},
        {"DynDNSPassword", &CSettingsRecord::DynDNSPassword},
    };
    const std::string values[] = {"\r\nX-Evil: 1", "a\nb", "a\rb", std::string("a\0b", 3)};
    for (const auto& [name, field] : fields) {
        for (const std::string& value : values) {
            SCOPED_TRACE(std::string(name) + " " + ::testing::PrintToString(value));
            CFakePublishContext local;
            local.settings = ctx.settings;
            local.session = &session;
            local.settings.*field += value;
            EXPECT_EQ(PublishDynDns(local), 0);
            EXPECT_EQ(local.lines,
                      (std::vector<std::string>{"Publishing IP Address via DynDNS",
                                                "ERR: Error publishing new address via dynDNS - " + std::string(name) +
                                                    " cannot hold a line end or a NUL byte"}));
            EXPECT_EQ(local.restartRuleCalls, 0);
        }
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

// The server is shown by its host, never by the credentials a URL may carry.
TEST_F(DynDnsPublisherTest, ConnectingLineShowsTheHost) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://u2:p2@127.0.0.1:1", "127.0.0.1"},
        {"https://user@localhost:1/", "localhost"},
        {"http://u:p@[::1]:1", "[::1]"},
        {"127.0.0.1:1", "127.0.0.1"},
    };
    for (const auto& [url, host] : cases) {
        ctx.lines.clear();
        ctx.settings.DynDNSServer = url;
        EXPECT_EQ(PublishDynDns(ctx), 0);
        ASSERT_GE(ctx.lines.size(), 2u);
        EXPECT_EQ(ctx.lines[1], "Connecting to " + host) << url;
    }
}

// Only a refusal of our credentials holds: a 401 from a server a redirect led to never saw them.
TEST_F(DynDnsPublisherTest, RedirectToAServerThatRefusesHoldsOnlyWhenItSawOurCredentials) {
    CHttpServer elsewhere;
    elsewhere.RequireBasicAuth("someone", "else");
    const struct {
        const char* name;
        std::string target;
        bool held;
    } cases[] = {
        {"another server", elsewhere.Url() + "/nic/update", false},
        {"the same server", server.Url() + "/nic/moved", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.state.DynDNSHold.clear();
        ctx.restartRuleCalls = 0;
        server.Route("/nic/update", CHttpReply::Redirect(c.target));
        server.Route("/nic/moved", CHttpReply::Text(401, "badauth"));
        EXPECT_EQ(PublishDynDns(ctx), 0);
        EXPECT_EQ(!ctx.state.DynDNSHold.empty(), c.held) << ctx.state.DynDNSHold;
        EXPECT_EQ(ctx.restartRuleCalls, c.held ? 0 : 1);
    }
    for (const CHttpRequest& q : elsewhere.Requests()) EXPECT_FALSE(q.HasHeader("Authorization"));
}

// How the provider takes the IPv6 address: the requests each mode sends, exactly, and each one read by the
// dyndns2 rules.
TEST_F(DynDnsPublisherTest, IPv6ModesAndTheirRequests) {
    const std::string base = "/nic/update?system=dyndns&hostname=myhost.example.org&myip=";
    using Targets = std::vector<std::string>;
    const struct {
        std::string mode;
        std::string address6;
        std::string refuseIf;  // a target holding this text gets "dnserr"
        int result;
        Targets targets;
    } cases[] = {
        {"comma", "", "", 1, {base + "203.0.113.7&wildcard=OFF"}},  // IPv6 off or not known
        {"comma", "2001:db8::7", "", 1, {base + "203.0.113.7,2001:db8::7&wildcard=OFF"}},
        {"param", "2001:db8::7", "", 1, {base + "203.0.113.7&myipv6=2001:db8::7&wildcard=OFF"}},
        {"separate", "2001:db8::7", "", 1, {base + "203.0.113.7&wildcard=OFF", base + "2001:db8::7&wildcard=OFF"}},
        {" Separate ", "2001:db8::7", "", 1, {base + "203.0.113.7&wildcard=OFF", base + "2001:db8::7&wildcard=OFF"}},
        {"", "2001:db8::7", "", 1, {base + "203.0.113.7,2001:db8::7&wildcard=OFF"}},
        {"both", "2001:db8::7", "", 1, {base + "203.0.113.7,2001:db8::7&wildcard=OFF"}},
        {"separate", "", "", 1, {base + "203.0.113.7&wildcard=OFF"}},
        // The first refusal ends the update; a refused IPv6 request fails the method.
        {"separate", "2001:db8::7", "203.0.113.7", 0, {base + "203.0.113.7&wildcard=OFF"}},
        {"separate",
         "2001:db8::7",
         "2001:db8::7",
         0,
         {base + "203.0.113.7&wildcard=OFF", base + "2001:db8::7&wildcard=OFF"}},
    };
    ctx.settings.IPv6 = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + "|" + c.address6 + "|" + c.refuseIf);
        const std::string refused = "myip=" + c.refuseIf + "&";
        CHttpServer provider([&](const CHttpRequest& r) {
            bool refuse = !c.refuseIf.empty() && r.target.find(refused) != std::string::npos;
            return CHttpReply::Text(200, refuse ? "dnserr" : "good");
        });
        provider.RequireBasicAuth("me", "pa:ss w0rd");
        ctx.settings.DynDNSServer = provider.Url();
        ctx.settings.DynDNSIPv6Mode = c.mode;
        ctx.address6 = c.address6;
        ctx.lines.clear();
        ctx.state.DynDNSRetryAfter.clear();
        EXPECT_EQ(PublishDynDns(ctx), c.result);
        Targets sent;
        for (const CHttpRequest& r : provider.Requests())
            if (r.hasBasicAuth) sent.push_back(r.target);
        EXPECT_EQ(sent, c.targets);
        EXPECT_EQ(ctx.lines.back(), c.result ? "Publishing IP Address via DynDNS - Done"
                                             : "ERR: Error publishing new address via dynDNS - 200 dnserr");
    }
    EXPECT_EQ(DynDnsUpdateObjects("h", "192.0.2.1", "2001:db8::1", true, "param"),
              (Targets{"/nic/update?system=dyndns&hostname=h&myip=192.0.2.1&myipv6=2001:db8::1&wildcard=ON"}));

    // The mode shapes the request only with IPv6 on, and only then does a change of it lift a hold.
    CSettingsRecord record;
    const std::string before = DynDnsSettingsFingerprint(record);
    record.DynDNSIPv6Mode = "separate";
    EXPECT_EQ(DynDnsSettingsFingerprint(record), before);
    record.IPv6 = 1;
    const std::string separate = DynDnsSettingsFingerprint(record);
    EXPECT_NE(separate, before);
    record.DynDNSIPv6Mode = "param";
    EXPECT_NE(DynDnsSettingsFingerprint(record), separate);
}

}  // namespace
