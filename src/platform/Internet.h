// The internet client every HTTP and FTP exchange goes through: one session per engine, a connection
// and a request per exchange, failures raised as CInternetException. Built on libcurl.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

class CInternetException : public std::exception {
public:
    explicit CInternetException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    // Copies at most maxChars characters of the client's message; false when it had none.
    bool GetErrorMessage(std::string& out, size_t maxChars) const;

private:
    std::string m_message;
};

// The SFTP server showed another host key than the one trusted before: the connection ends before any
// credential is sent.
class CHostKeyMismatch : public CInternetException {
public:
    CHostKeyMismatch(std::string trusted, std::string offered);
    const std::string& Trusted() const { return m_trusted; }
    const std::string& Offered() const { return m_offered; }

private:
    std::string m_trusted;
    std::string m_offered;
};

// How the FTP method reaches its server (the FTPSecurity setting).
enum class FtpSecurity {
    Auto,      // TLS when the server accepts AUTH TLS, plain FTP when it refuses the command
    Explicit,  // AUTH TLS required, data connections protected too
    Implicit,  // TLS from the first byte (ftps://)
    Sftp,      // SSH file transfer
    None,      // plain FTP
};
// Case-insensitive; nothing for a text that names no mode.
std::optional<FtpSecurity> ParseFtpSecurity(const std::string& text);

struct CFtpOptions {
    bool passive = true;
    FtpSecurity security = FtpSecurity::None;
    std::string keyFile;  // SFTP: a private key offered before the password (the password unlocks it)
    std::string hostKey;  // SFTP: the fingerprint trusted so far; empty: the first key seen is taken
};

class CHttpConnection;
class CFtpConnection;

// Which addresses a request may connect to: an address check must learn the address of one family.
enum class IpFamily { Any, IPv4, IPv6 };

struct CInternetTimeouts {
    long connectSeconds = 30;   // name resolution and connect
    long stallSeconds = 60;     // a transfer that moves no byte for this long fails
    long requestSeconds = 120;  // an HTTP request, redirects included, fails when it is not over by then
};

class CInternetSession {
public:
    // agent: the User-Agent of every HTTP request. Proxies come from http_proxy, https_proxy, ftp_proxy
    // and no_proxy.
    explicit CInternetSession(std::string agent, CInternetTimeouts timeouts = {});
    ~CInternetSession();

    const std::string& Agent() const { return m_agent; }
    const CInternetTimeouts& Timeouts() const { return m_timeouts; }

    // server: "http://host[:port]", "https://host[:port]" or a bare host (http). port 0 keeps the
    // scheme's default or the port in server. user/password answer an authentication challenge.
    // Never returns null; does not touch the network until the request is sent.
    std::unique_ptr<CHttpConnection> GetHttpConnection(const std::string& server, uint16_t port = 0,
                                                       const std::string& user = {}, const std::string& password = {});

    // Connects and logs in; throws CInternetException when either fails, with the cause in plain words.
    // port 0: the one in server, else the scheme's (21, 990 for implicit TLS, 22 for SFTP).
    std::unique_ptr<CFtpConnection> GetFtpConnection(const std::string& server, const std::string& user,
                                                     const std::string& password, uint16_t port,
                                                     const CFtpOptions& options);
    std::unique_ptr<CFtpConnection> GetFtpConnection(const std::string& server, const std::string& user,
                                                     const std::string& password, uint16_t port, bool passive) {
        CFtpOptions options;
        options.passive = passive;
        return GetFtpConnection(server, user, password, port, options);
    }

    // A PEM file of the certificates every TLS connection trusts instead of the system's store; empty:
    // the system's store. Callable from any thread; later transfers use it.
    void SetCAFile(std::string path);
    std::string CAFile() const;

    // Abandons every transfer in progress (within about a second), ends every wait of an FTP connection for
    // a reply at once, and makes later transfers fail at once. Callable from any thread; used for the
    // orderly stop.
    void Abort();
    bool Aborted() const { return m_aborted; }

    // The sockets of FTP connections, so that a stop need not wait for a silent server's reply.
    void TrackSocket(int fd);
    void CloseSocket(int fd);

private:
    std::string m_agent;
    CInternetTimeouts m_timeouts;
    std::atomic<bool> m_aborted{false};
    mutable std::mutex m_lock;
    std::string m_caFile;
    std::set<int> m_sockets;
};

class CHttpFile;

class CHttpConnection {
public:
    virtual ~CHttpConnection();
    // A GET request for object (path and query, e.g. "/nic/update?..."), HTTP/1.0, no caching.
    std::unique_ptr<CHttpFile> OpenRequest(const std::string& object);
    void Close() {}

private:
    friend class CInternetSession;
    CHttpConnection(CInternetSession& session, std::string baseUrl, std::string user, std::string password);

    CInternetSession& m_session;
    std::string m_baseUrl;  // scheme://host[:port]
    std::string m_user;
    std::string m_password;
};

class CHttpFile {
public:
    ~CHttpFile();
    // Extra request header lines ("Name: value", several separated by CR LF).
    void AddRequestHeaders(const std::string& headers);
    // Resolves and connects over that family only; a host without such an address fails.
    void RestrictTo(IpFamily family) { m_family = family; }
    // Sends the request and receives the status and the start of the body; throws on failure.
    void SendRequest();
    // Status after any redirection followed.
    uint32_t QueryInfoStatusCode() const { return m_status; }
    // Whether the request that gave the status carried our credentials. They go only to the server first
    // asked, so a 401 from a server a redirect led to is no refusal of them.
    bool CredentialsOffered() const { return m_credentialsOffered; }
    // The start of the body: at most maxBytes (up to 512) from the one read; gives the count.
    size_t Read(char* buffer, size_t maxBytes);
    void Close() {}

private:
    friend class CHttpConnection;
    CHttpFile(CInternetSession& session, std::string url, std::string user, std::string password);

    CInternetSession& m_session;
    std::string m_url;
    std::string m_user;
    std::string m_password;
    std::string m_headers;
    IpFamily m_family = IpFamily::Any;
    uint32_t m_status = 0;
    bool m_credentialsOffered = false;
    std::string m_body;  // at most 512 bytes
    bool m_read = false;
};

class CFtpConnection {
public:
    ~CFtpConnection();
    // Each returns success; the reason of a failure is in LastError().
    bool SetCurrentDirectory(const std::string& directory);
    bool Remove(const std::string& name);
    bool PutFile(const std::string& localPath, const std::string& remoteName);  // binary
    bool Rename(const std::string& from, const std::string& to);
    void Close();
    // The server's reply or the client's own message for the last failure; empty when there is none.
    const std::string& LastError() const { return m_lastError; }
    // SFTP: the fingerprint of the server's host key ("SHA256:" and Base64), once connected.
    const std::string& HostKey() const;

private:
    friend class CInternetSession;
    CFtpConnection(CInternetSession& session, std::string baseUrl, std::string user, std::string password,
                   const CFtpOptions& options);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_lastError;
};

// An http or https URL (a bare host counts as http) that names a host.
bool IsHttpUrl(const std::string& url);

// "Unknown" when no message; CR, LF and TAB become blanks; blanks at both ends trimmed.
std::string FlattenErrorText(const std::string& text);
// The client's message for a failure (at most 1024 characters), flattened into one line, the userinfo of
// any URL in it masked (a malformed proxy variable is quoted whole).
std::string ErrorText(const CInternetException& e);
