#include "fixtures/Ports.h"
#include "platform/Internet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixtures/FileServers.h"
#include "fixtures/FtpServer.h"
#include "fixtures/HttpServer.h"
#include "fixtures/TempDir.h"

namespace {

struct CFetched {
    uint32_t status = 0;
    std::string body;
};

CFetched Fetch(CInternetSession& session, const std::string& server, const std::string& object, uint16_t port = 0,
               const std::string& user = {}, const std::string& password = {}, const std::string& headers = {}) {
    auto connection = session.GetHttpConnection(server, port, user, password);
    auto file = connection->OpenRequest(object);
    if (!headers.empty()) file->AddRequestHeaders(headers);
    file->SendRequest();
    char buffer[1024];
    size_t count = file->Read(buffer, 512);
    EXPECT_EQ(file->Read(buffer, 512), 0u) << "only one read gives bytes";
    return {file->QueryInfoStatusCode(), std::string(buffer, count)};
}

std::string FailureOf(CInternetSession& session, const std::string& server, const std::string& object) {
    try {
        Fetch(session, server, object);
    } catch (const CInternetException& e) {
        std::string text;
        EXPECT_TRUE(e.GetErrorMessage(text, 1024));
        return text;
    }
    return "(no exception)";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(InternetTextTest, FlattenErrorText) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "Unknown"},
        {" \r\n\t ", "Unknown"},
        {"Couldn't connect\r\nto server\t", "Couldn't connect  to server"},
        {"  Timeout was reached  ", "Timeout was reached"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FlattenErrorText(in), out) << in;
}

TEST(InternetTextTest, ErrorTextMasksTheCredentialsOfAQuotedUrl) {
    EXPECT_EQ(ErrorText(CInternetException("Unsupported proxy syntax in 'http://user:Secret@proxy:x'")),
              "Unsupported proxy syntax in 'http://********@proxy:x'");
}

TEST(InternetTextTest, ExceptionGivesItsMessageUpToTheLimit) {
    std::string text;
    EXPECT_TRUE(CInternetException("Timeout was reached").GetErrorMessage(text, 7));
    EXPECT_EQ(text, "Timeout");
    EXPECT_FALSE(CInternetException("").GetErrorMessage(text, 1024));
    EXPECT_EQ(text, "");
}

TEST(InternetHttpTest, StatusAndAtMost512BytesOfTheBody) {
    std::string big;
    for (int i = 0; i < 2000; ++i) big += static_cast<char>('a' + i % 26);
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {"/big", 200, big, big.substr(0, 512)},
        {"/exact", 200, big.substr(0, 512), big.substr(0, 512)},
        {"/empty", 204, "", ""},
        {"/missing", 404, "<html>gone</html>", "<html>gone</html>"},
    };
    CHttpServer server;
    for (const Case& c : cases) server.Route(c.path, CHttpReply::Text(c.status, c.body));
    CInternetSession session("Relaymark");
    for (const Case& c : cases) {
        CFetched got = Fetch(session, server.Url(), c.path);
        EXPECT_EQ(got.status, static_cast<uint32_t>(c.status)) << c.path;
        EXPECT_EQ(got.body, c.expected) << c.path;
    }

    auto file = session.GetHttpConnection(server.Url())->OpenRequest("/big");
    file->SendRequest();
    char buffer[16];
    ASSERT_EQ(file->Read(buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), big.substr(0, 10));
}

TEST(InternetHttpTest, RequestIsAnUncachedHttp10GetWithAgentAndExtraHeaders) {
    CHttpServer server([](const CHttpRequest&) { return CHttpReply::Text(200, "ok"); });
    CInternetSession session("Relaymark.office");
    Fetch(session, server.Url(), "/nic/update?system=dyndns&myip=203.0.113.7", 0, {}, {},
          "X-One: 1\r\nX-Two: two words");
    ASSERT_EQ(server.RequestCount(), 1u);
    CHttpRequest r = server.Requests()[0];
    EXPECT_EQ(r.requestLine, "GET /nic/update?system=dyndns&myip=203.0.113.7 HTTP/1.0");
    EXPECT_EQ(r.Header("User-Agent"), "Relaymark.office");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("X-One"), "1");
    EXPECT_EQ(r.Header("X-Two"), "two words");
    EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST(InternetHttpTest, ServerStringsPortsAndObjects) {
    CHttpServer server([](const CHttpRequest&) { return CHttpReply::Text(200, "ok"); });
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string server;
        uint16_t port;
        std::string object;
        std::string target;
    } cases[] = {
        {"127.0.0.1", server.Port(), "rmkrelnotes.xml", "/rmkrelnotes.xml"},  // bare host is http
        {"http://127.0.0.1:1", server.Port(), "/", "/"},                      // the port argument wins
        {" http://127.0.0.1:" + port + "/ ", 0, "/a b", "/a%20b"},
    };
    CInternetSession session("Relaymark");
    for (const Case& c : cases) {
        EXPECT_EQ(Fetch(session, c.server, c.object, c.port).status, 200u) << c.server;
        EXPECT_EQ(server.Requests().back().target, c.target) << c.server;
    }
}

TEST(InternetHttpTest, AuthenticationChallengeIsAnsweredWithTheConnectionsCredentials) {
    CHttpServer server;
    server.RequireBasicAuth("member", "pa:ss word");
    server.Route("/nic/update", CHttpReply::Text(200, "good 203.0.113.7"));
    CInternetSession session("Relaymark");

    CFetched got = Fetch(session, "127.0.0.1", "/nic/update?hostname=h", server.Port(), "member", "pa:ss word");
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, "good 203.0.113.7");
    CHttpRequest last = server.Requests().back();
    EXPECT_TRUE(last.hasBasicAuth);
    EXPECT_EQ(last.authUser, "member");
    EXPECT_EQ(last.authPassword, "pa:ss word");
    for (const CHttpRequest& r : server.Requests()) EXPECT_EQ(r.target, "/nic/update?hostname=h");

    // A refused login is a status for the caller, not a failure of the client.
    EXPECT_EQ(Fetch(session, server.Url(), "/nic/update", 0, "member", "wrong").status, 401u);
    EXPECT_EQ(Fetch(session, server.Url(), "/nic/update").status, 401u);
}

TEST(InternetHttpTest, RedirectsAreFollowedToTheFinalStatus) {
    CHttpServer server;
    server.Route("/old", CHttpReply::Redirect("/new"));
    server.Route("/new", CHttpReply::Text(200, "moved here"));
    server.Route("/gone", CHttpReply::Redirect("/nowhere", 301));
    CInternetSession session("Relaymark");

    CFetched got = Fetch(session, server.Url(), "/old");
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, "moved here");
    EXPECT_EQ(server.Requests().back().target, "/new");
    EXPECT_EQ(Fetch(session, server.Url(), "/gone").status, 404u);
}

TEST(InternetHttpTest, FailuresRaiseWithCurlsText) {
    CHttpServer server;
    server.Route("/close", CHttpReply::CloseWithoutAnswer());
    server.Route("/hang", CHttpReply::Hang());
    server.Route("/a", CHttpReply::Redirect("/b"));
    server.Route("/b", CHttpReply::Redirect("/a"));
    CHttpReply trickle = CHttpReply::Text(200, std::string(512, 'x'));
    trickle.trickleMs = 200;  // a byte now and then: never a stall, and it would take 100 s
    server.Route("/trickle", trickle);
    CInternetSession session("Relaymark", CInternetTimeouts{2, 1, 2});
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());

    EXPECT_NE(FailureOf(session, refused, "/").find("Couldn't connect to server"), std::string::npos);
    EXPECT_NE(FailureOf(session, server.Url(), "/close").find("Empty reply from server"), std::string::npos);
    EXPECT_NE(FailureOf(session, server.Url(), "/hang").find("Timeout was reached"), std::string::npos);
    EXPECT_NE(FailureOf(session, server.Url(), "/a").find("redirects"), std::string::npos);
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(FailureOf(session, server.Url(), "/trickle").find("Timeout was reached"), std::string::npos);
    EXPECT_LT(SecondsSince(start), 4.0) << "the whole request has a deadline";
}

// CAFile replaces the system's store: the page's own CA is trusted, the system's authorities and another
// CA are not, and a file that is missing or holds no certificate fails with a line saying so.
TEST(InternetHttpTest, CAFileDecidesWhichCertificatesAreTrusted) {
    CHttpsPage page("Current IP Address: 198.51.100.9");
    CTempDir dir;
    WriteFileBytes(dir.File("empty.pem"), "no certificate here\n");
    const struct {
        std::string caFile;
        const char* failure;  // null: the page arrives
    } cases[] = {
        {page.CaFile(), nullptr},
        {"", "SSL certificate problem: unable to get local issuer certificate"},
        {page.OtherCaFile(), "SSL certificate problem: unable to get local issuer certificate"},
        {dir.File("missing.pem"), "cannot be used: it is missing, unreadable or holds no certificate"},
        {dir.File("empty.pem"), "cannot be used: it is missing, unreadable or holds no certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile);
        CInternetSession session("Relaymark", CInternetTimeouts{5, 5});
        session.SetCAFile(c.caFile);
        if (!c.failure) {
            EXPECT_EQ(Fetch(session, page.Url(), "/").body, "Current IP Address: 198.51.100.9");
            continue;
        }
        std::string text = FailureOf(session, page.Url(), "/");
        EXPECT_NE(text.find(c.failure), std::string::npos) << text;
        if (!c.caFile.empty() && c.caFile != page.OtherCaFile()) {
            EXPECT_EQ(text.rfind("CAFile " + c.caFile, 0), 0u) << text;
        }
    }
}

TEST(InternetHttpTest, AbortEndsARequestInProgressAndFailsLaterOnesAtOnce) {
    CHttpServer server(([](const CHttpRequest&) { return CHttpReply::Hang(); }));
    CInternetSession session("Relaymark");  // the stall time-out stays at 60 s
    std::thread stopper([&] {
        server.WaitForRequests(1, 10000);
        session.Abort();
    });
    auto start = std::chrono::steady_clock::now();
    std::string text = FailureOf(session, server.Url(), "/");
    stopper.join();
    EXPECT_NE(text.find("aborted"), std::string::npos) << text;
    EXPECT_LT(SecondsSince(start), 10.0) << "ended by the abort, not by the stall time-out";

    EXPECT_NE(FailureOf(session, server.Url(), "/").find("aborted"), std::string::npos);
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(InternetHttpTest, ServerStopsWhileClientsAreStillConnected) {
    int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
    {
        CHttpServer server([](const CHttpRequest&) { return CHttpReply::Hang(); });
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(server.Port());
        ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_EQ(::send(waiting, request, sizeof request - 1, 0), static_cast<ssize_t>(sizeof request - 1));
        ASSERT_TRUE(server.WaitForRequests(1, 5000));
    }
    char c;
    EXPECT_EQ(::recv(waiting, &c, 1, 0), 0) << "closed without an answer";
    ::close(idle);
    ::close(waiting);
}

// A request restricted to one family connects over it alone, even to a name that has both.
TEST(InternetHttpTest, RequestsKeepToTheFamilyTheyAreGiven) {
    CHttpServer server([](const CHttpRequest& r) { return CHttpReply::Text(200, r.peer); });
    if (!server.HasIPv6()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1): nothing to tell apart";
    CInternetSession session("Relaymark", {2, 2});
    auto fetch = [&](const std::string& url, IpFamily family) {
        auto file = session.GetHttpConnection(url)->OpenRequest("/");
        file->RestrictTo(family);
        file->SendRequest();
        char buffer[64];
        return std::string(buffer, file->Read(buffer, sizeof buffer));
    };
    EXPECT_EQ(fetch(server.LocalhostUrl(), IpFamily::IPv4), "127.0.0.1");
    EXPECT_EQ(fetch(server.LocalhostUrl(), IpFamily::IPv6), "::1");
    EXPECT_EQ(fetch(server.Url6(), IpFamily::Any), "::1");
    EXPECT_THROW(fetch(server.Url6(), IpFamily::IPv4), CInternetException);
    EXPECT_THROW(fetch(server.Url(), IpFamily::IPv6), CInternetException);
    EXPECT_EQ(server.RequestCount(), 3u);
}

TEST(InternetTextTest, HttpUrls) {
    const std::pair<const char*, bool> cases[] = {
        {"http://checkip.example.org/", true},
        {"https://api6.example.org", true},
        {"HTTP://example.org:8080/ip?format=text", true},
        {"example.org/ip", true},  // a bare host is http
        {"http://[::1]:8080/", true},
        {"ftp://example.org/", false},
        {"http://", false},
        {"http://[::1", false},
        {"http://exa mple.org/", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(IsHttpUrl(url), ok) << url;
}

TEST(InternetFtpAbortTest, AbortEndsALoginInProgress) {
    CHttpServer silent([](const CHttpRequest&) { return CHttpReply::Hang(); });  // never greets
    CInternetSession session("Relaymark");
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        session.Abort();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(session.GetFtpConnection("127.0.0.1", "u", "p", silent.Port(), true), CInternetException);
    stopper.join();
    EXPECT_LT(SecondsSince(start), 10.0);
}

// One real server per suite keeps the run short; each test works in folders of its own.
class InternetFtpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new CFtpServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    std::unique_ptr<CFtpConnection> Connect(bool passive = true) {
        return session.GetFtpConnection("127.0.0.1", s_server->User(), s_server->Password(), s_server->Port(), passive);
    }
    static std::string Home(const std::string& relative) { return s_server->File(relative); }

    static CFtpServer* s_server;
    CInternetSession session{"Relaymark", CInternetTimeouts{5, 5}};
    CTempDir local;
};
CFtpServer* InternetFtpTest::s_server = nullptr;

class InternetFtpModeTest : public InternetFtpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InternetFtpModeTest, UploadUnderATemporaryNameThenRenameLandsInTheCurrentDirectory) {
    const bool passive = GetParam();
    const std::string site = passive ? "site-passive" : "site-active";
    ::mkdir(Home(site).c_str(), 0755);
    ::mkdir(Home(site + "/www").c_str(), 0755);
    const char bytes[] = "<html>\r\n\0\xff binary</html>";
    const std::string page(bytes, sizeof bytes - 1);
    WriteFileBytes(local.File("work.tmp"), page);

    auto ftp = Connect(passive);
    ASSERT_TRUE(ftp->SetCurrentDirectory(site + "/")) << ftp->LastError();
    ASSERT_TRUE(ftp->SetCurrentDirectory("www")) << ftp->LastError();  // relative to the one before
    EXPECT_FALSE(ftp->Remove("index.tmp"));
    EXPECT_EQ(ftp->LastError().substr(0, 4), "550 ");
    ASSERT_TRUE(ftp->PutFile(local.File("work.tmp"), "index.tmp")) << ftp->LastError();
    EXPECT_FALSE(ftp->Remove("index.htm"));
    ASSERT_TRUE(ftp->Rename("index.tmp", "index.htm")) << ftp->LastError();
    EXPECT_EQ(ftp->LastError(), "");
    EXPECT_EQ(ReadFileBytes(Home(site + "/www/index.htm")), page);
    EXPECT_FALSE(FileExists(Home(site + "/www/index.tmp")));

    // The next round replaces the page.
    WriteFileBytes(local.File("work.tmp"), "second");
    ASSERT_TRUE(ftp->PutFile(local.File("work.tmp"), "index.tmp"));
    EXPECT_TRUE(ftp->Remove("index.htm")) << ftp->LastError();
    ASSERT_TRUE(ftp->Rename("index.tmp", "index.htm"));
    EXPECT_EQ(ReadFileBytes(Home(site + "/www/index.htm")), "second");

    // An absolute directory is taken as it is.
    ASSERT_TRUE(ftp->SetCurrentDirectory("/" + site));
    ASSERT_TRUE(ftp->PutFile(local.File("work.tmp"), "top.htm"));
    EXPECT_EQ(ReadFileBytes(Home(site + "/top.htm")), "second");
    ftp->Close();
}

INSTANTIATE_TEST_SUITE_P(Modes, InternetFtpModeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_F(InternetFtpTest, WrongPasswordRaisesWithTheServersReply) {
    try {
        session.GetFtpConnection("127.0.0.1", s_server->User(), "wrong", s_server->Port(), true);
        FAIL() << "no exception";
    } catch (const CInternetException& e) {
        std::string text;
        EXPECT_TRUE(e.GetErrorMessage(text, 1024));
        EXPECT_NE(text.find("Login denied"), std::string::npos) << text;
        EXPECT_NE(text.find("530"), std::string::npos) << text;
    }
}

TEST_F(InternetFtpTest, FailedStepsReportWhyAndLeaveTheDirectoryAsItWas) {
    ::mkdir(Home("kept").c_str(), 0755);
    WriteFileBytes(local.File("work.tmp"), "page");
    auto ftp = Connect();
    ASSERT_TRUE(ftp->SetCurrentDirectory("kept"));

    EXPECT_FALSE(ftp->SetCurrentDirectory("missing/"));
    EXPECT_EQ(ftp->LastError().substr(0, 4), "550 ") << ftp->LastError();
    EXPECT_FALSE(ftp->Rename("absent.tmp", "absent.htm"));
    EXPECT_EQ(ftp->LastError().substr(0, 4), "550 ") << ftp->LastError();
    EXPECT_FALSE(ftp->PutFile(local.File("no-such-file"), "x.htm"));
    EXPECT_NE(ftp->LastError().find("no-such-file"), std::string::npos) << ftp->LastError();

    ASSERT_TRUE(ftp->PutFile(local.File("work.tmp"), "after.htm")) << ftp->LastError();
    EXPECT_EQ(ReadFileBytes(Home("kept/after.htm")), "page");
}

TEST_F(InternetFtpTest, AbortedSessionFailsEveryStep) {
    auto ftp = Connect();
    session.Abort();
    EXPECT_FALSE(ftp->SetCurrentDirectory("anywhere"));
    EXPECT_NE(ftp->LastError().find("aborted"), std::string::npos) << ftp->LastError();
    EXPECT_THROW(Connect(), CInternetException);
}

// A stop must not wait for a server that took the upload and went silent: the step gives up within a
// second, and the goodbye on the way out does not wait for its reply either.
TEST(InternetFtpAbortTest, AbortEndsEveryWaitForAReplyAtOnce) {
    for (auto kind : {FileServerKind::Ftp, FileServerKind::FtpsRequired}) {
        SCOPED_TRACE(static_cast<int>(kind));
        CFileServer server(kind, CFileServerOptions().SilentAfterStore());
        CInternetSession session("Relaymark");  // the reply time-out stays at 60 s
        session.SetCAFile(server.CaFile());
        CFtpOptions options;
        options.security = kind == FileServerKind::Ftp ? FtpSecurity::None : FtpSecurity::Explicit;
        auto ftp = session.GetFtpConnection("127.0.0.1", server.User(), server.Password(), server.Port(), options);
        CTempDir local;
        WriteFileBytes(local.File("page"), "page");
        std::thread stopper([&] {
            server.WaitFor("STORED", 10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            session.Abort();
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ftp->PutFile(local.File("page"), "page.tmp"));
        stopper.join();
        EXPECT_NE(ftp->LastError().find("aborted"), std::string::npos) << ftp->LastError();
        ftp->Close();
        EXPECT_LT(SecondsSince(start), 2.5);
    }
}

// User, password and site go into command lines of their own: a line end or NUL would start another
// command, so they are refused before any connection.
TEST(InternetFtpLoginTest, LineEndsInLoginValuesAreRefusedBeforeConnecting) {
    const struct {
        std::string site, user, password;
    } cases[] = {
        {"127.0.0.1", "relay\r\nDELE evil", "s3cret"}, {"127.0.0.1", "relay\nDELE evil", "s3cret"},
        {"127.0.0.1", "relay", "s3cret\r\nDELE evil"}, {"127.0.0.1", "relay", std::string("s3cret\0DELE evil", 16)},
        {"127.0.0.1\r\nDELE evil", "relay", "s3cret"},
    };
    CFileServer server(FileServerKind::Ftp);
    CInternetSession session("Relaymark");
    for (const auto& c : cases) {
        try {
            session.GetFtpConnection(c.site, c.user, c.password, server.Port(), true);
            ADD_FAILURE() << "no exception";
        } catch (const CInternetException& e) {
            EXPECT_NE(std::string(e.what()).find("line end or NUL"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(server.Transcript().empty());
}

// ftp_proxy naming an HTTP proxy: the conversation goes through a tunnel, so removing and renaming work
// and TLS stays end to end; a proxy that will not tunnel fails the connection, sees no credential, and
// nothing of its answer reaches standard output.
TEST(InternetFtpProxyTest, HttpProxyTunnelsTheWholeConversation) {
    struct CEnv {
        explicit CEnv(const std::string& value) { ::setenv("ftp_proxy", value.c_str(), 1); }
        ~CEnv() { ::unsetenv("ftp_proxy"); }
    };
    CFileServer server(FileServerKind::FtpsRequired);
    CTempDir local;
    WriteFileBytes(local.File("page"), "through the tunnel");
    CFtpOptions options;
    options.security = FtpSecurity::Explicit;
    {
        CTunnelProxy proxy;
        CEnv env("http://127.0.0.1:" + std::to_string(proxy.Port()));
        CInternetSession session("Relaymark", CInternetTimeouts{5, 5});
        session.SetCAFile(server.CaFile());
        auto ftp = session.GetFtpConnection("127.0.0.1", server.User(), server.Password(), server.Port(), options);
        ASSERT_TRUE(ftp->PutFile(local.File("page"), "index.tmp")) << ftp->LastError();
        ASSERT_TRUE(ftp->Rename("index.tmp", "index.htm")) << ftp->LastError();
        ftp->Close();
        EXPECT_EQ(ReadFileBytes(server.File("index.htm")), "through the tunnel");
        std::vector<std::string> tunnels = proxy.Transcript();
        ASSERT_GE(tunnels.size(), 2u);  // the control connection and the data connection
        EXPECT_EQ(tunnels[0], "CONNECT 127.0.0.1:" + std::to_string(server.Port()) + " HTTP/1.1");
    }
    const size_t seen = server.Transcript().size();
    CHttpServer refusing([](const CHttpRequest&) { return CHttpReply::Text(403, "<html>no tunnels here</html>"); });
    CEnv env(refusing.Url());
    CInternetSession session("Relaymark", CInternetTimeouts{5, 5});
    session.SetCAFile(server.CaFile());
    testing::internal::CaptureStdout();
    try {
        session.GetFtpConnection("127.0.0.1", server.User(), server.Password(), server.Port(), options);
        ADD_FAILURE() << "no exception";
    } catch (const CInternetException& e) {
        EXPECT_NE(std::string(e.what()).find("403"), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const CHttpRequest& q : refusing.Requests()) {
        EXPECT_EQ(q.method, "CONNECT");
        EXPECT_FALSE(q.HasHeader("Authorization"));
        EXPECT_EQ(q.target.find(server.Password()), std::string::npos);
    }
    EXPECT_EQ(server.Transcript().size(), seen);
}

}  // namespace
