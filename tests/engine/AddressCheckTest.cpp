// The address checks against loopback check pages: the fallback pages in order, the IPv4 check over IPv4
// only, and the IPv6 check beside it, which never fails the pass.
#include <gtest/gtest.h>

#include "RecordingWindow.h"
#include "engine/Delivery.h"
#include "engine/Main.h"
#include "fixtures/HttpServer.h"
#include "fixtures/Ports.h"
#include "fixtures/TempDir.h"
#include "log/Log.h"

namespace {

using Lines = std::vector<std::string>;

const char kNoIPv6[] = "this machine has no IPv6 loopback (::1): the IPv6 checks are not tested here";

// A check page that answers with the address it was reached from.
CHttpReply EchoPeer(const CHttpRequest& request) { return CHttpReply::Text(200, "Your address: " + request.peer); }

class AddressCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLogForTesting();
        for (CHttpServer* page : {&a, &b, &c}) page->Route("/", CHttpReply::Text(404, "Not Found"));
        store.WriteText("AddressCheckURL", a.Url() + "/");
        store.WriteText("ReleaseNotesURL", a.Url() + "/rmkrelnotes.xml");
    }
    void TearDown() override { ResetLogForTesting(); }

    std::unique_ptr<CMain> MakeEngine(CEngineOptions options = {}) {
        options.timeouts = {2, 2};
        // Whether this machine reaches the IPv6 world plays no part, unless a test says so.
        if (!options.ipv6RouteProbe) options.ipv6RouteProbe = [] { return true; };
        auto engine = std::make_unique<CMain>(window, "Settings", CSettingsFile::DefaultPath(), options);
        engine->InitialiseEngine();
        window.Clear();
        return engine;
    }
    static size_t Asked(const CHttpServer& page) {
        size_t n = 0;
        for (const CHttpRequest& r : page.Requests()) n += r.Path() == "/";
        return n;
    }

    CIsolatedSettings iso;
    CSettingsStore store{"Settings"};
    CHttpServer a, b, c;
    CRecordingWindow window;
};

// Pages are tried in order after any failure of the one before; the first address wins and the last
// failure is the one reported.
TEST_F(AddressCheckTest, FallbackPagesInOrder) {
    const std::string down = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
    const CHttpReply found = CHttpReply::Text(200, "Current IP Address: 198.51.100.1");
    const CHttpReply foundB = CHttpReply::Text(200, "Current IP Address: 198.51.100.2");
    const CHttpReply foundC = CHttpReply::Text(200, "Current IP Address: 198.51.100.3");
    const CHttpReply portal = CHttpReply::Text(200, "<html>Please log in</html>");
    const CHttpReply missing = CHttpReply::Text(404, "Not Found");
    const std::string bUrl = b.Url() + "/", cUrl = c.Url() + "/";
    const struct {
        const char* name;
        std::string first;  // empty: page a
        CHttpReply ra, rb, rc;
        unsigned result;
        std::string address;
        Lines lines;
        std::vector<size_t> asked;  // requests to a, b, c
    } cases[] = {
        {"the first page answers", "", found, foundB, foundC, 200, "198.51.100.1", {}, {1, 0, 0}},
        {"the first fails",
         "",
         missing,
         foundB,
         foundC,
         200,
         "198.51.100.2",
         {"Address found by fallback check page " + bUrl},
         {1, 1, 0}},
        {"the first has no address",
         "",
         portal,
         foundB,
         foundC,
         200,
         "198.51.100.2",
         {"Address found by fallback check page " + bUrl},
         {1, 1, 0}},
        {"the first is down, the second fails",
         down,
         found,
         missing,
         foundC,
         200,
         "198.51.100.3",
         {"Address found by fallback check page " + cUrl},
         {0, 1, 1}},
        {"all fail: the last failure is reported",
         "",
         missing,
         portal,
         missing,
         0,
         "",
         {"ERR: Error finding web address - Page Response 404"},
         {1, 1, 1}},
        {"all fail, the last without an address",
         "",
         portal,
         missing,
         portal,
         0,
         "",
         {"ERR: Error finding web address - no address in the reply"},
         {1, 1, 1}},
    };
    store.WriteText("AddressCheckFallbackURLs", "  " + bUrl + "\t" + cUrl + " \n");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        store.WriteText("AddressCheckURL", k.first.empty() ? a.Url() + "/" : k.first);
        a.Route("/", k.ra);
        b.Route("/", k.rb);
        c.Route("/", k.rc);
        std::vector<size_t> before = {Asked(a), Asked(b), Asked(c)};
        auto engine = MakeEngine();
        EXPECT_EQ(engine->FindWebAddress(""), k.result);
        EXPECT_EQ(engine->CurrentAddress(), k.address.empty() ? "0.0.0.0" : k.address);
        EXPECT_EQ(window.Progress(), k.lines);
        EXPECT_EQ((std::vector<size_t>{Asked(a) - before[0], Asked(b) - before[1], Asked(c) - before[2]}), k.asked);
        // Only the refresh's own failure sets the tray; a page that a fallback stood in for does not.
        EXPECT_EQ(window.Count("tray") > 0, k.result == 0);
    }
}

TEST_F(AddressCheckTest, MalformedFallbacksAreSaidOnceAndSkipped) {
    b.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.2"));
    store.WriteText("AddressCheckFallbackURLs", "ftp://127.0.0.1/ http:// " + b.Url() + "/ http://[::1");
    auto engine = MakeEngine();
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        window.Clear();
        engine->RefreshAddress();
        Lines expected;
        if (pass == 0)
            expected = {"ERR: Fallback check page skipped, not an http or https URL: ftp://127.0.0.1/",
                        "ERR: Fallback check page skipped, not an http or https URL: http://",
                        "ERR: Fallback check page skipped, not an http or https URL: http://[::1"};
        expected.push_back("Address found by fallback check page " + b.Url() + "/");
        EXPECT_EQ(window.Progress(), expected);
        EXPECT_EQ(window.Of("address").back(), "Current Web address: 198.51.100.2");
    }
    EXPECT_EQ(store.ReadText("LastAddress", ""), "198.51.100.2");
}

// A dual-stack host name: the IPv4 check must go out over IPv4 and store the IPv4 answer, the IPv6 check
// over IPv6.
TEST_F(AddressCheckTest, EachCheckUsesItsOwnFamily) {
    if (!a.HasIPv6()) GTEST_SKIP() << kNoIPv6;
    CHttpServer both(EchoPeer);
    store.WriteText("AddressCheckURL", both.LocalhostUrl() + "/");
    store.WriteText("AddressCheckURL6", both.LocalhostUrl() + "/");
    store.WriteInt("IPv6", 1);
    auto engine = MakeEngine();
    engine->RefreshAddress();
    EXPECT_EQ(store.ReadText("LastAddress", ""), "127.0.0.1");
    std::vector<CHttpRequest> requests = both.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].peer, "127.0.0.1");
    EXPECT_EQ(requests[1].peer, "::1");
    // ::1 is no public address: the IPv6 check fails, alone.
    EXPECT_EQ(window.Progress(), (Lines{"ERR: Error finding IPv6 address - no IPv6 address in the reply"}));
    EXPECT_EQ(store.ReadText("LastAddress6", ""), "");

    // An IPv4-only page cannot answer the IPv6 check, nor an IPv6-only page the IPv4 one.
    store.WriteText("AddressCheckURL", both.Url6() + "/");
    store.WriteText("AddressCheckURL6", both.Url() + "/");
    engine->LoadSettings();
    window.Clear();
    EXPECT_EQ(engine->FindWebAddress(""), 0u);
    std::string failure;
    bool answered = true;
    EXPECT_FALSE(engine->FindWebAddress6(failure, answered));
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(answered);
    EXPECT_EQ(both.Requests().size(), 2u);
}

class IPv6CheckTest : public AddressCheckTest {
protected:
    void SetUp() override {
        AddressCheckTest::SetUp();
        a.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.1"));
        store.WriteInt("IPv6", 1);
        store.WriteText("AddressCheckURL6", six.Url6() + "/");
        six.Route("/", CHttpReply::Text(200, "2001:db8::42\n"));
    }
    CHttpServer six;
};

TEST_F(IPv6CheckTest, StoresTheAddressAndMakesAChangeNews) {
    if (!six.HasIPv6()) GTEST_SKIP() << kNoIPv6;
    auto engine = MakeEngine();
    engine->RefreshAddress();
    EXPECT_TRUE(window.Progress().empty()) << ::testing::PrintToString(window.Progress());
    EXPECT_EQ(window.Of("address").back(), "Current Web address: 198.51.100.1");
    EXPECT_EQ(window.Of("address6"), (Lines{"Loading IPv6 Address...", "Current IPv6 address: 2001:db8::42"}));
    EXPECT_EQ(store.ReadText("LastAddress6", ""), "2001:db8::42");
    EXPECT_EQ(engine->CurrentAddress6(), "2001:db8::42");
    ASSERT_EQ(six.Requests().size(), 1u);
    EXPECT_EQ(six.Requests()[0].peer, "::1");
    EXPECT_EQ(six.Requests()[0].Header("User-Agent"), "Relaymark");

    // The same pair is no news; a change of the IPv6 address alone is.
    store.WriteInt("NewAddress", 0);
    engine->RefreshAddress();
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 0);
    six.Route("/", CHttpReply::Text(200, "2001:0db8:0000::0043"));
    engine->RefreshAddress();
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 1);
    EXPECT_EQ(store.ReadText("LastAddress6", ""), "2001:db8::43");
    EXPECT_EQ(store.ReadText("LastAddress", ""), "198.51.100.1");

    // Switched off: nothing is asked, and the IPv6 address is no longer ours to announce.
    store.WriteInt("IPv6", 0);
    engine->LoadSettings();
    window.Clear();
    engine->RefreshAddress();
    EXPECT_EQ(six.Requests().size(), 3u);
    EXPECT_EQ(store.ReadText("LastAddress6", "?"), "");
    EXPECT_EQ(engine->CurrentAddress6(), "");
    EXPECT_EQ(window.Of("address6"), (Lines{""}));
}

// Bad replies end as the reported failure, once per pass, and never as a stored address; the pass, the
// tray and the restart budget carry on as for IPv4 alone.
TEST_F(IPv6CheckTest, FailuresAreReportedOncePerPassAndFailNothing) {
    if (!six.HasIPv6()) GTEST_SKIP() << kNoIPv6;
    store.WriteInt("Reboot", 1);
    store.WriteText("LastAddress6", "2001:db8::1");
    const std::string noAddress = "ERR: Error finding IPv6 address - no IPv6 address in the reply";
    const struct {
        const char* name;
        CHttpReply reply;
        std::string line;
    } cases[] = {
        {"empty", CHttpReply::Text(200, ""), noAddress},
        {"link-local and unique-local only", CHttpReply::Text(200, "fe80::1 fd12:3456::1"), noAddress},
        {"an IPv4 address only", CHttpReply::Text(200, "198.51.100.1"), noAddress},
        {"huge", CHttpReply::Text(200, std::string(100000, 'z') + " 2001:db8::9"), noAddress},
        {"a zone index", CHttpReply::Text(200, "fe80::1%eth0"), noAddress},
        {"404", CHttpReply::Text(404, "2001:db8::9"), "ERR: Error finding IPv6 address - Page Response 404"},
    };
    auto engine = MakeEngine();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        six.Route("/", k.reply);
        window.Clear();
        engine->RefreshAddress();
        Lines p = window.Progress();
        EXPECT_EQ(p, (Lines{k.line}));
        EXPECT_EQ(window.Of("address").back(), "Current Web address: 198.51.100.1");
        EXPECT_EQ(window.Of("address6").back(), "WARNING: Unable to refresh IPv6 Address. Retrying...");
        EXPECT_EQ(window.Of("tray"), (Lines{std::to_string(TrayRunning)}));
        EXPECT_EQ(engine->RestartBudget(), 3);
        EXPECT_EQ(store.ReadText("LastAddress6", ""), "2001:db8::1");
        EXPECT_EQ(store.ReadText("LastAddress", ""), "198.51.100.1");
    }
    // The pass goes on to publish, and counts as a success.
    window.Clear();
    EXPECT_TRUE(engine->RunOnce());
    Lines p = window.Progress();
    EXPECT_NE(std::find(p.begin(), p.end(), "Trigger acquired"), p.end());
}

TEST_F(IPv6CheckTest, FallbackPagesOfItsOwn) {
    if (!six.HasIPv6()) GTEST_SKIP() << kNoIPv6;
    CHttpServer other;
    other.Route("/ip", CHttpReply::Text(200, "{\"ip\":\"2001:db8::77\"}"));
    six.Route("/", CHttpReply::Text(503, ""));
    store.WriteText("AddressCheckFallbackURLs6", "notaurl:// " + other.Url6() + "/ip");
    auto engine = MakeEngine();
    engine->RefreshAddress();
    engine->RefreshAddress();
    EXPECT_EQ(window.Progress(), (Lines{"ERR: Fallback check page skipped, not an http or https URL: notaurl://",
                                        "IPv6 address found by fallback check page " + other.Url6() + "/ip",
                                        "IPv6 address found by fallback check page " + other.Url6() + "/ip"}));
    EXPECT_EQ(store.ReadText("LastAddress6", ""), "2001:db8::77");
    EXPECT_EQ(Asked(a), 2u);  // the IPv4 fallbacks are not the IPv6 ones
}

// A machine without an IPv6 route is said so once, not every pass; once it has one, the check goes on.
TEST_F(IPv6CheckTest, NoRouteIsSaidOnce) {
    bool routed = false;
    CEngineOptions options;
    options.ipv6RouteProbe = [&routed] { return routed; };
    store.WriteText("AddressCheckURL6", "http://[::1]:" + std::to_string(UnusedLoopbackPort()) + "/");
    auto engine = MakeEngine(options);
    const std::string said = "IPv6 is on, but this computer has no IPv6 route: going on with IPv4 alone";
    for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(engine->RunOnce());
    Lines p = window.Progress();
    EXPECT_EQ(std::count(p.begin(), p.end(), said), 1) << ::testing::PrintToString(p);
    for (const std::string& line : p) EXPECT_EQ(line.find("IPv6 address -"), std::string::npos) << line;
    EXPECT_EQ(window.Of("address6").back(), "No IPv6 route on this computer");

    // A page that answers proves a route, whatever the probe says; with a route, a failure is one again.
    if (six.HasIPv6()) {
        store.WriteText("AddressCheckURL6", six.Url6() + "/");
        six.Route("/", CHttpReply::Text(404, ""));
        engine->LoadSettings();
        window.Clear();
        engine->RefreshAddress();
        EXPECT_EQ(window.Progress(), (Lines{"ERR: Error finding IPv6 address - Page Response 404"}));
    }
    routed = true;
    store.WriteText("AddressCheckURL6", "http://[::1]:" + std::to_string(UnusedLoopbackPort()) + "/");
    engine->LoadSettings();
    window.Clear();
    engine->RefreshAddress();
    p = window.Progress();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rfind("ERR: Error finding IPv6 address - ", 0), 0u) << p[0];
}

// The delivery rules apply to the pair: a method carries the current addresses only when it delivered both.
TEST(AddressPairTest, StatusOfThePair) {
    CSettingsRecord settings;
    settings.UploadDynDNS = 1;
    CEngineState state;
    state.LastAddress = "198.51.100.1";
    state.LastAddress6 = "2001:db8::1";
    auto deliver = [&](const std::string& carried) {
        state.DynDNSDelivered = carried;
        state.DynDNSDeliveredAt = "1796569206";
        state.DynDNSDeliveredWith = MethodFingerprint(settings, DeliveryMethod::DynDns);
    };
    const struct {
        int ipv6;
        std::string delivered;
        bool carries;
        std::string addressLine6;  // empty: none
    } cases[] = {
        {0, "198.51.100.1", true, ""},
        {1, "198.51.100.1", false, "Current IPv6 address: 2001:db8::1"},
        {1, "198.51.100.1, 2001:db8::1", true, "Current IPv6 address: 2001:db8::1"},
        {1, "198.51.100.1, 2001:db8::2", false, "Current IPv6 address: 2001:db8::1"},
        {0, "198.51.100.1, 2001:db8::1", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ipv6) + " " + c.delivered);
        settings.IPv6 = c.ipv6;
        deliver(c.delivered);
        CDeliveryStatus status = DeliveryStatusOf(settings, state, 1796569300);
        EXPECT_EQ(status.methods[1].kind == CMethodStatus::Delivered, c.carries);
        EXPECT_EQ(status.AllDelivered(), c.carries);
        std::vector<std::string> lines = status.Lines();
        EXPECT_EQ(lines[0], "Current Web address: 198.51.100.1");
        EXPECT_EQ(lines.size(), c.addressLine6.empty() ? 4u : 5u);
        if (!c.addressLine6.empty()) {
            EXPECT_EQ(lines[1], c.addressLine6);
        }
        if (c.carries) {
            EXPECT_EQ(lines[lines.size() - 2].rfind("DynDNS: delivered " + c.delivered + " at ", 0), 0u);
        }
    }
    // IPv6 on before any IPv6 address is known: the IPv4 address alone is the pair.
    state.LastAddress6.clear();
    settings.IPv6 = 1;
    deliver("198.51.100.1");
    CDeliveryStatus status = DeliveryStatusOf(settings, state, 1796569300);
    EXPECT_TRUE(status.AllDelivered());
    EXPECT_EQ(status.Lines()[1], "Current IPv6 address: unknown");
    EXPECT_EQ(AddressPair("198.51.100.1", ""), "198.51.100.1");
    EXPECT_EQ(AddressPair("", "2001:db8::1"), "");
}

}  // namespace
