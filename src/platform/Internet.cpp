#include "platform/Internet.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ReplyReader.h"
#include "platform/Text.h"

namespace {

constexpr size_t kMaxBody = 512;
constexpr long kMaxRedirects = 10;

void EnsureGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* AbortedText() { return curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK); }

// curl's text for the code, with the detail from the error buffer (or the server's reply) when it adds
// something.
std::string CurlMessage(CURLcode code, const std::string& detail) {
    std::string base = curl_easy_strerror(code);
    if (detail.empty()) return base;
    if (detail.find(base) != std::string::npos) return detail;
    return base + ": " + detail;
}

struct CurlEasy {
    CURL* h = nullptr;
    CurlEasy() {
        EnsureGlobalInit();
        h = curl_easy_init();
        if (!h) throw CInternetException(curl_easy_strerror(CURLE_FAILED_INIT));
    }
    ~CurlEasy() { curl_easy_cleanup(h); }
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
};

struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    bool Add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next) list = next;
        return next != nullptr;
    }
};

int AbortCheck(void* session, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const CInternetSession*>(session)->Aborted() ? 1 : 0;
}

// Time-outs, abort, and what every transfer of ours needs in a threaded program.
void SetCommonOptions(CURL* h, const CInternetSession& session, char* errorBuffer) {
    errorBuffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, session.Timeouts().connectSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, session.Timeouts().stallSeconds);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortCheck);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<CInternetSession*>(&session));
    std::string caFile = session.CAFile();
    if (!caFile.empty()) {
        // Instead of the system's store, not beside it.
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
}

// curl's "Problem with the SSL CA cert (path? access rights?)" in words that name the setting.
std::string CAFileProblem(const std::string& caFile, const std::string& detail) {
    return "CAFile " + caFile + " cannot be used: it is missing, unreadable or holds no certificate" +
           (detail.empty() ? "" : " (" + detail + ")");
}

// "scheme://host[:port][/path]" without a trailing "/"; a bare host means http, a port other than 0
// replaces the one given. Text curl cannot parse is kept so that the request fails with curl's message.
std::string HttpBaseUrl(const std::string& server, uint16_t port) {
    std::string text = Trim(server);
    if (text.find("://") == std::string::npos) text = "http://" + text;
    std::string result = text;
    CURLU* url = curl_url();
    if (url && curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        bool ok = true;
        if (port != 0) ok = curl_url_set(url, CURLUPART_PORT, std::to_string(port).c_str(), 0) == CURLUE_OK;
        char* full = nullptr;
        if (ok && curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK) {
            result = full;
            while (result.back() == '/') result.pop_back();
        }
        curl_free(full);
    }
    curl_url_cleanup(url);
    return result;
}

// Bytes a request line cannot carry as they are (blanks, controls, non-ASCII) go percent-encoded.
std::string RequestTarget(const std::string& object) {
    std::string target = (object.empty() || object[0] != '/') ? "/" : "";
    for (unsigned char c : object) {
        if (c <= 0x20 || c >= 0x7F) {
            target += '%';
            AppendHex(target, c, true);
        } else {
            target += static_cast<char>(c);
        }
    }
    return target;
}

struct HttpSink {
    std::string body;
    bool capped = false;
};

size_t HttpWrite(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<HttpSink*>(user);
    size_t length = size * count;
    size_t room = kMaxBody - sink->body.size();
    sink->body.append(data, std::min(length, room));
    if (sink->body.size() < kMaxBody) return length;
    // Nothing past the first 512 bytes is ever looked at, so the transfer ends here.
    sink->capped = true;
    return 0;
}

// Sees each request as it is sent; notes whether the last one carried an Authorization header. Proxy
// credentials do not count.
int HttpSent(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_OUT) return 0;
    std::string head(data, size);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool& offered = *static_cast<bool*>(user);
    // A request line starts a new request; the rest of a header block may come in more pieces.
    if (head.find(" http/") < head.find('\n')) offered = false;
    if (head.rfind("authorization:", 0) == 0 || head.find("\nauthorization:") != std::string::npos) offered = true;
    return 0;
}

size_t HttpHeader(char* data, size_t size, size_t count, void* user) {
    size_t length = size * count;
    // Only the body of the last response counts.
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) static_cast<HttpSink*>(user)->body.clear();
    return length;
}

}  // namespace

bool CInternetException::GetErrorMessage(std::string& out, size_t maxChars) const {
    out = m_message.substr(0, maxChars);
    return !m_message.empty();
}

std::string FlattenErrorText(const std::string& text) {
    std::string flat = text;
    for (char& c : flat)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    size_t first = flat.find_first_not_of(' ');
    if (first == std::string::npos) return "Unknown";
    size_t last = flat.find_last_not_of(' ');
    return flat.substr(first, last - first + 1);
}

std::string ErrorText(const CInternetException& e) {
    std::string text;
    e.GetErrorMessage(text, 1024);
    return FlattenErrorText(MaskUrlUserinfo(text));
}

bool IsHttpUrl(const std::string& url) {
    std::string text = url.find("://") == std::string::npos ? "http://" + url : url;
    CURLU* parsed = curl_url();
    bool ok = parsed && curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    char* host = nullptr;
    ok = ok && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
         curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && *host &&
         (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return ok;
}

// ---- Session and HTTP ----

CInternetSession::CInternetSession(std::string agent, CInternetTimeouts timeouts)
    : m_agent(std::move(agent)), m_timeouts(timeouts) {
    EnsureGlobalInit();
}

CInternetSession::~CInternetSession() = default;

void CInternetSession::SetCAFile(std::string path) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_caFile = std::move(path);
}

std::string CInternetSession::CAFile() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_caFile;
}

void CInternetSession::Abort() {
    m_aborted = true;
    // Every wait for a reply on these ends at once: reads see the end of the stream. Writing stays
    // possible, so a goodbye still leaves without a broken pipe.
    std::lock_guard<std::mutex> lock(m_lock);
    for (int fd : m_sockets) ::shutdown(fd, SHUT_RD);
}

void CInternetSession::TrackSocket(int fd) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sockets.insert(fd);
    if (m_aborted) ::shutdown(fd, SHUT_RD);
}

void CInternetSession::CloseSocket(int fd) {
    // Under the lock, so that Abort never reaches a number that meanwhile names another file.
    std::lock_guard<std::mutex> lock(m_lock);
    m_sockets.erase(fd);
    ::close(fd);
}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const std::string& server, uint16_t port,
                                                                     const std::string& user,
                                                                     const std::string& password) {
    return std::unique_ptr<CHttpConnection>(new CHttpConnection(*this, HttpBaseUrl(server, port), user, password));
}

CHttpConnection::CHttpConnection(CInternetSession& session, std::string baseUrl, std::string user, std::string password)
    : m_session(session), m_baseUrl(std::move(baseUrl)), m_user(std::move(user)), m_password(std::move(password)) {}

CHttpConnection::~CHttpConnection() = default;

std::unique_ptr<CHttpFile> CHttpConnection::OpenRequest(const std::string& object) {
    return std::unique_ptr<CHttpFile>(new CHttpFile(m_session, m_baseUrl + RequestTarget(object), m_user, m_password));
}

CHttpFile::CHttpFile(CInternetSession& session, std::string url, std::string user, std::string password)
    : m_session(session), m_url(std::move(url)), m_user(std::move(user)), m_password(std::move(password)) {}

CHttpFile::~CHttpFile() = default;

void CHttpFile::AddRequestHeaders(const std::string& headers) {
    if (!m_headers.empty()) m_headers += "\r\n";
    m_headers += headers;
}

void CHttpFile::SendRequest() {
    m_status = 0;
    m_credentialsOffered = false;
    m_body.clear();
    m_read = false;
    if (m_session.Aborted()) throw CInternetException(AbortedText());

    CurlEasy curl;
    CURL* h = curl.h;
    char errorBuffer[CURL_ERROR_SIZE];
    SetCommonOptions(h, m_session, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A server that sends a byte now and then keeps clear of the stall time-out; this ends it all the same.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, m_session.Timeouts().requestSeconds);
    if (m_family != IpFamily::Any)
        curl_easy_setopt(h, CURLOPT_IPRESOLVE, m_family == IpFamily::IPv4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
    if (!m_session.Agent().empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, m_session.Agent().c_str());
    if (!m_user.empty()) {
        // Never part of the URL. Over TLS the credentials go with the first request, as the update services
        // expect (one request per update); in clear text only in answer to a challenge, so that a server
        // offering Digest never sees the password.
        bool tls = m_url.size() > 8 && EqualNoCase(std::string_view(m_url).substr(0, 8), "https://");
        long methods = tls ? CURLAUTH_BASIC : (CURLAUTH_BASIC | CURLAUTH_DIGEST);
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, methods);
        curl_easy_setopt(h, CURLOPT_USERNAME, m_user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.c_str());
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, HttpSent);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, &m_credentialsOffered);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }

    CurlList headers;
    bool listed = headers.Add("Pragma: no-cache") && headers.Add("Cache-Control: no-cache");
    size_t start = 0;
    while (start <= m_headers.size()) {
        size_t end = m_headers.find('\n', start);
        if (end == std::string::npos) end = m_headers.size();
        std::string line = m_headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!Trim(line).empty()) listed = listed && headers.Add(line);
        start = end + 1;
    }
    if (!listed) throw CInternetException(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    HttpSink sink;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, HttpWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HttpHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_WRITE_ERROR && sink.capped) rc = CURLE_OK;
    if (rc == CURLE_SSL_CACERT_BADFILE) throw CInternetException(CAFileProblem(m_session.CAFile(), errorBuffer));
    if (rc != CURLE_OK) throw CInternetException(CurlMessage(rc, errorBuffer));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    m_status = static_cast<uint32_t>(status);
    m_body = std::move(sink.body);
}

size_t CHttpFile::Read(char* buffer, size_t maxBytes) {
    if (m_read || !buffer) return 0;
    m_read = true;
    size_t count = std::min({maxBytes, m_body.size(), kMaxBody});
    std::memcpy(buffer, m_body.data(), count);
    return count;
}

// ---- FTP, FTPS and SFTP ----
//
// One easy handle lives as long as the connection and is reset between steps; its connection cache
// keeps the control connection and the login. The current remote directory is tracked by us as a path
// (relative to the login folder, or absolute) and put into every step's URL, with curl's single-CWD
// method. curl then changes directory only when the path differs from the one its connection is in,
// and again after it had to reconnect, so relative names always land in the directory that was set,
// even when the server dropped the control connection in between. SFTP has no current directory on the
// server: every step names its path in full.

namespace {

struct FtpReply {
    int code = 0;
    std::string text;  // the whole reply, lines joined by blanks
};

bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string JoinRemotePath(const std::string& current, const std::string& directory) {
    std::string path;
    if (!directory.empty() && directory[0] == '/')
        path = directory;
    else if (current.empty())
        path = directory;
    else if (directory.empty())
        path = current;
    else
        path = (current.back() == '/' ? current : current + "/") + directory;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string RemotePath(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : (dir.back() == '/' ? dir : dir + "/") + name;
}

// A path as an SFTP quote command takes it: quoted, so that blanks and quotes in names survive.
std::string QuotedPath(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

bool ContainsNoCase(const std::string& text, const char* word) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

// The OpenSSH form of a host key's fingerprint: "SHA256:" and the unpadded Base64 of the key's digest.
std::string HostKeyFingerprint(const char* key, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!EVP_Digest(key, length, digest, &digestLength, EVP_sha256(), nullptr)) return {};
    std::string base64(4 * ((digestLength + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digestLength));
    base64.resize(static_cast<size_t>(std::max(written, 0)));
    while (!base64.empty() && base64.back() == '=') base64.pop_back();
    return "SHA256:" + base64;
}

// A fingerprint as typed by hand compares without its "SHA256:" and its padding.
std::string FingerprintCore(std::string text) {
    text = Trim(text);
    if (text.size() >= 7 && EqualNoCase(text.substr(0, 7), "SHA256:")) text.erase(0, 7);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

}  // namespace

CHostKeyMismatch::CHostKeyMismatch(std::string trusted, std::string offered)
    : CInternetException("The server's host key has changed: trusted " + trusted + ", offered " + offered),
      m_trusted(std::move(trusted)),
      m_offered(std::move(offered)) {}

std::optional<FtpSecurity> ParseFtpSecurity(const std::string& text) {
    static const struct {
        const char* name;
        FtpSecurity mode;
    } names[] = {{"auto", FtpSecurity::Auto},
                 {"explicit", FtpSecurity::Explicit},
                 {"implicit", FtpSecurity::Implicit},
                 {"sftp", FtpSecurity::Sftp},
                 {"none", FtpSecurity::None}};
    std::string trimmed = Trim(text);
    for (const auto& n : names)
        if (EqualNoCase(trimmed, n.name)) return n.mode;
    return std::nullopt;
}

struct CFtpConnection::Impl {
    CInternetSession& session;
    std::string baseUrl;  // ftp://host:port, ftps://... or sftp://...
    std::string user;
    std::string password;
    CFtpOptions options;
    // What the login settled on: auto becomes explicit or, when the server refused AUTH TLS, none.
    FtpSecurity security;
    CURL* curl = nullptr;
    CURLM* multi = nullptr;  // holds the connections between steps
    std::string directory;   // empty: the login folder
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::vector<FtpReply> replies;  // complete replies of the current step
    CReplyReader reader{ReplyStyle::Ftp};
    std::string hostKey;  // SFTP: the fingerprint of the key the server showed
    bool hostKeyRefused = false;
    bool listingStopped = false;

    Impl(CInternetSession& s, std::string url, std::string u, std::string p, const CFtpOptions& o)
        : session(s),
          baseUrl(std::move(url)),
          user(std::move(u)),
          password(std::move(p)),
          options(o),
          security(o.security == FtpSecurity::Auto ? FtpSecurity::Explicit : o.security) {}
    ~Impl() { Close(); }

    bool Sftp() const { return security == FtpSecurity::Sftp; }

    void Close() {
        if (multi && curl) curl_multi_remove_handle(multi, curl);
        if (curl) curl_easy_cleanup(curl);
        curl = nullptr;
        // The connections live in the multi handle: QUIT goes out here.
        if (multi) curl_multi_cleanup(multi);
        multi = nullptr;
    }

    // curl_easy_perform, but waiting at most 20 ms at a time. libcurl 7.88 sometimes sets no timer after a
    // passive-mode reply, and its own loop then sleeps a whole second before it opens the data connection.
    CURLcode Run() {
        if (!multi) multi = curl_multi_init();
        if (!multi) return CURLE_OUT_OF_MEMORY;
        if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
        CURLcode rc = CURLE_OK;
        for (int running = 1; running;) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (running && curl_multi_poll(multi, nullptr, 0, 20, nullptr) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) rc = message->data.result;
        curl_multi_remove_handle(multi, curl);
        return rc;
    }

    static size_t OnReplyLine(char* data, size_t size, size_t count, void* user) {
        size_t length = size * count;
        static_cast<Impl*>(user)->AddReplyLine(std::string(data, length));
        return length;
    }

    // Server replies reach us as "header" lines, one line a call; a reply too long to keep is taken as
    // far as it went.
    void AddReplyLine(const std::string& line) {
        reader.AddLine(line);
        if (!reader.Complete() && !reader.Overflowed()) return;
        std::string text;
        for (const std::string& l : reader.Lines()) {
            if (!text.empty()) text += ' ';
            text += Trim(l);
        }
        replies.push_back({std::max(reader.Code(), 0), std::move(text)});
        reader.Reset();
    }

    static int OnHostKey(void* user, int, const char* key, size_t length) {
        auto* impl = static_cast<Impl*>(user);
        impl->hostKey = HostKeyFingerprint(key, length);
        const std::string& trusted = impl->options.hostKey;
        if (!impl->hostKey.empty() && (trusted.empty() || FingerprintCore(trusted) == FingerprintCore(impl->hostKey)))
            return CURLKHMATCH_OK;
        impl->hostKeyRefused = true;
        return CURLKHMATCH_MISMATCH;
    }

    static int OnSocket(void* user, curl_socket_t fd, curlsocktype) {
        static_cast<Impl*>(user)->session.TrackSocket(fd);
        return CURL_SOCKOPT_OK;
    }

    static int OnCloseSocket(void* user, curl_socket_t fd) {
        static_cast<Impl*>(user)->session.CloseSocket(fd);
        return 0;
    }

    static size_t OnListing(char*, size_t size, size_t count, void* user) {
        if (size * count == 0) return 0;
        // The directory opened: that is all a change of directory needs to know.
        static_cast<Impl*>(user)->listingStopped = true;
        return 0;
    }

    std::string DirectoryUrl(const std::string& dir) const {
        if (Sftp()) return Url(dir.empty() ? "" : dir + "/");
        return dir.empty() ? baseUrl + "/" : FileUrl(dir, "");
    }

    std::string FileUrl(const std::string& dir, const std::string& name) const { return Url(RemotePath(dir, name)); }

    std::string Url(const std::string& path) const {
        // SFTP paths start at the server's root; "~/" is the login folder.
        std::string full = !Sftp() ? path : !path.empty() && path[0] == '/' ? path.substr(1) : "~/" + path;
        // Slashes are escaped too: curl decodes the whole path before it splits off the directory, and an
        // escaped leading slash is how an absolute FTP path is written.
        char* escaped = curl_easy_escape(nullptr, full.c_str(), static_cast<int>(full.size()));
        if (!escaped) return {};  // curl then refuses the empty URL
        std::string url = baseUrl + "/" + escaped;
        curl_free(escaped);
        return url;
    }

    const FtpReply* LastRefusal() const {
        for (auto r = replies.rbegin(); r != replies.rend(); ++r)
            if (r->code >= 400) return &*r;
        return nullptr;
    }

    bool Refused() const { return !replies.empty() && replies.back().code >= 400; }

    bool TlsAccepted() const {
        return std::any_of(replies.begin(), replies.end(), [](const FtpReply& r) { return r.code == 234; });
    }

    // A step's failure: the server's refusal as it gave it, else curl's own message.
    std::string FailureText(CURLcode rc) const {
        if (session.Aborted()) return AbortedText();
        return Refused() ? replies.back().text : CurlMessage(rc, errorBuffer);
    }

    // Why the connection or the login failed, in words that point at the setting to change.
    std::string ConnectionFailure(CURLcode rc) const {
        if (session.Aborted()) return AbortedText();
        const FtpReply* refusal = LastRefusal();
        std::string detail = errorBuffer;
        if (!replies.empty() && replies.front().text.compare(0, 4, "SSH-") == 0)
            return "The server speaks SSH, not FTP: choose FTPSecurity=sftp";
        switch (rc) {
            case CURLE_USE_SSL_FAILED:
                return "The server refused TLS" + (refusal ? ": " + refusal->text : std::string()) +
                       (TlsAccepted() ? std::string()
                                      : " (the server offers no TLS: plain FTP needs FTPSecurity=auto or none)");
            case CURLE_PEER_FAILED_VERIFICATION:
                return (Sftp() ? "The server's host key was refused: " : "The server's certificate is not trusted: ") +
                       detail;
            case CURLE_SSL_CACERT_BADFILE:
                return CAFileProblem(session.CAFile(), detail);
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
                return "TLS handshake failed: " + detail +
                       (security == FtpSecurity::Implicit && ContainsNoCase(detail, "wrong version number")
                            ? " (the server does not speak TLS from the first byte: choose FTPSecurity=explicit, "
                              "usually on port 21)"
                            : "");
            case CURLE_OPERATION_TIMEDOUT:
                // curl reports a 421 ("service not available") as a time-out.
                if (refusal) return "Refused by the server: " + refusal->text + TlsHint(refusal->text);
                if (replies.empty() && !Sftp() && security != FtpSecurity::Implicit)
                    return "No greeting from the server before the time-out (" + detail +
                           "): a server that speaks TLS from the first byte, usually on port 990, needs "
                           "FTPSecurity=implicit";
                return CurlMessage(rc, detail);
            default:
                return CurlMessage(rc, refusal ? refusal->text : detail) + (refusal ? TlsHint(refusal->text) : "");
        }
    }

    // A refusal that speaks of encryption, to a connection without TLS.
    std::string TlsHint(const std::string& text) const {
        if (security != FtpSecurity::None) return {};
        for (const char* word : {"tls", "ssl", "encrypt", "cleartext", "secure"})
            if (ContainsNoCase(text, word)) return " (the server wants TLS: choose FTPSecurity=auto or explicit)";
        return {};
    }

    // Runs one step on the kept handle: url, then the step's own options.
    template <typename Setup>
    CURLcode Perform(const std::string& url, Setup&& setup) {
        if (session.Aborted()) return CURLE_ABORTED_BY_CALLBACK;
        if (!curl) {
            EnsureGlobalInit();
            curl = curl_easy_init();
            if (!curl) return CURLE_FAILED_INIT;
        }
        curl_easy_reset(curl);
        replies.clear();
        reader.Reset();
        SetCommonOptions(curl, session, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
        // Through an HTTP proxy the whole conversation is tunnelled: a proxy's own FTP-over-HTTP could
        // neither remove nor rename, and would get the password outside any TLS.
        curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnReplyLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, OnSocket);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, this);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
        if (Sftp()) {
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "sftp");
            long methods = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
            if (!options.keyFile.empty()) {
                methods |= CURLSSH_AUTH_PUBLICKEY;
                curl_easy_setopt(curl, CURLOPT_SSH_PRIVATE_KEYFILE, options.keyFile.c_str());
                curl_easy_setopt(curl, CURLOPT_KEYPASSWD, password.c_str());
            }
            curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES, methods);
            curl_easy_setopt(curl, CURLOPT_SSH_HOSTKEYFUNCTION, OnHostKey);
            curl_easy_setopt(curl, CURLOPT_SSH_HOSTKEYDATA, this);
        } else {
            long stallMs = session.Timeouts().stallSeconds * 1000;
            curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, session.Timeouts().stallSeconds);
            curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, stallMs);
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, security == FtpSecurity::Implicit ? "ftps" : "ftp");
            curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
            if (!options.passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
            // Required, not tried: curl's "try" level would go on with clear data when PROT P is refused.
            long level = security == FtpSecurity::None ? CURLUSESSL_NONE : CURLUSESSL_ALL;
            curl_easy_setopt(curl, CURLOPT_USE_SSL, level);
            curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        }
        setup(curl);
        return Run();
    }

    // Connects and logs in. Auto tries TLS first and goes on without it only when the server refused the
    // AUTH command itself; after an accepted AUTH TLS every failure is final.
    CURLcode Login() {
        auto probe = [](CURL* h) { curl_easy_setopt(h, CURLOPT_NOBODY, 1L); };
        CURLcode rc = Perform(DirectoryUrl(""), probe);
        if (rc == CURLE_USE_SSL_FAILED && options.security == FtpSecurity::Auto && !TlsAccepted()) {
            security = FtpSecurity::None;
            rc = Perform(DirectoryUrl(""), [](CURL* h) {
                curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
                curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
            });
        }
        // Reconnections later in this session must meet the same key.
        if (rc == CURLE_OK && Sftp()) options.hostKey = hostKey;
        return rc;
    }

    // SFTP: a directory is entered by opening it for listing, as there is no change of directory.
    CURLcode OpenDirectory(const std::string& dir) {
        listingStopped = false;
        CURLcode rc = Perform(DirectoryUrl(dir), [this](CURL* h) {
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnListing);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        });
        return rc == CURLE_WRITE_ERROR && listingStopped ? CURLE_OK : rc;
    }

    // SFTP: one command per step, so that the failing one is known.
    bool SftpCommand(const std::string& command, std::string& error) {
        CurlList list;
        if (!list.Add(command)) {
            error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
            return false;
        }
        CURLcode rc = Perform(DirectoryUrl(directory), [&](CURL* h) {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(h, CURLOPT_QUOTE, list.list);
        });
        if (rc != CURLE_OK) error = FailureText(rc);
        return rc == CURLE_OK;
    }

    // Commands sent after the step's change of directory; each may fail without ending the step, and
    // the first refusal among their replies is the step's failure.
    bool Commands(const std::vector<std::string>& commands, std::string& error) {
        for (const std::string& c : commands)
            if (HasLineBreak(c)) {
                error = "Invalid file name";
                return false;
            }
        CurlList list;
        for (const std::string& c : commands)
            if (!list.Add("*" + c)) {
                error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
                return false;
            }
        CURLcode rc = Perform(DirectoryUrl(directory), [&](CURL* h) {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(h, CURLOPT_POSTQUOTE, list.list);
        });
        if (rc != CURLE_OK) {
            error = FailureText(rc);
            return false;
        }
        if (replies.size() < commands.size()) {
            error = "No reply from the server";
            return false;
        }
        for (size_t i = replies.size() - commands.size(); i < replies.size(); ++i)
            if (replies[i].code >= 400 || replies[i].code < 100) {
                error = replies[i].text;
                return false;
            }
        return true;
    }
};

std::unique_ptr<CFtpConnection> CInternetSession::GetFtpConnection(const std::string& server, const std::string& user,
                                                                   const std::string& password, uint16_t port,
                                                                   const CFtpOptions& options) {
    if (m_aborted) throw CInternetException(AbortedText());
    // Each goes into a command line of its own; a line end would smuggle in another command.
    if (HasLineBreak(server) || HasLineBreak(user) || HasLineBreak(password))
        throw CInternetException("The FTP site, user name or password holds a line end or NUL character");
    if (options.security == FtpSecurity::Sftp && !options.keyFile.empty()) {
        FILE* key = std::fopen(options.keyFile.c_str(), "rb");
        if (!key) throw CInternetException("Cannot read the key file " + options.keyFile + ": " + std::strerror(errno));
        std::fclose(key);
    }
    std::string host = Trim(server);
    for (const char* scheme : {"ftp://", "ftps://", "sftp://"})
        if (host.compare(0, std::strlen(scheme), scheme) == 0) host.erase(0, std::strlen(scheme));
    while (!host.empty() && host.back() == '/') host.pop_back();
    std::string portText = port != 0 ? std::to_string(port) : "";
    size_t colon = host.find(':');
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        // "host:port" typed into the site name; the port argument still wins.
        if (portText.empty()) portText = host.substr(colon + 1);
        host.erase(colon);
    } else if (colon != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";  // an IPv6 address
    }
    const char* scheme = options.security == FtpSecurity::Sftp       ? "sftp://"
                         : options.security == FtpSecurity::Implicit ? "ftps://"
                                                                     : "ftp://";
    std::string baseUrl = scheme + host + (portText.empty() ? "" : ":" + portText);

    // libcurl 7.88 speaks no TLS on a data connection it accepted: the page would go out readable, and
    // servers store nothing or fail. Said before the login where the mode is known, after it for auto.
    auto activeOverTls = [&](FtpSecurity security) {
        return !options.passive && (security == FtpSecurity::Explicit || security == FtpSecurity::Implicit);
    };
    const char activeMessage[] = "Active mode does not work over TLS with this system's libcurl: tick PASV Mode";
    if (activeOverTls(options.security)) throw CInternetException(activeMessage);

    std::unique_ptr<CFtpConnection> connection(new CFtpConnection(*this, baseUrl, user, password, options));
    CFtpConnection::Impl& impl = *connection->m_impl;
    CURLcode rc = impl.Login();
    if (rc != CURLE_OK && impl.hostKeyRefused && !impl.hostKey.empty())
        throw CHostKeyMismatch(options.hostKey, impl.hostKey);
    if (rc != CURLE_OK) throw CInternetException(impl.ConnectionFailure(rc));
    if (activeOverTls(impl.security)) throw CInternetException(activeMessage);
    return connection;
}

CFtpConnection::CFtpConnection(CInternetSession& session, std::string baseUrl, std::string user, std::string password,
                               const CFtpOptions& options)
    : m_impl(std::make_unique<Impl>(session, std::move(baseUrl), std::move(user), std::move(password), options)) {}

CFtpConnection::~CFtpConnection() = default;

void CFtpConnection::Close() { m_impl->Close(); }

const std::string& CFtpConnection::HostKey() const { return m_impl->hostKey; }

bool CFtpConnection::SetCurrentDirectory(const std::string& directory) {
    m_lastError.clear();
    if (HasLineBreak(directory)) {
        m_lastError = "Invalid directory name";
        return false;
    }
    std::string path = JoinRemotePath(m_impl->directory, directory);
    if (path == m_impl->directory) return true;
    CURLcode rc = m_impl->Sftp() ? m_impl->OpenDirectory(path)
                                 : m_impl->Perform(m_impl->DirectoryUrl(path),
                                                   [](CURL* h) { curl_easy_setopt(h, CURLOPT_NOBODY, 1L); });
    if (rc != CURLE_OK) {
        m_lastError = m_impl->FailureText(rc);
        return false;
    }
    m_impl->directory = path;
    return true;
}

bool CFtpConnection::Remove(const std::string& name) {
    m_lastError.clear();
    if (!m_impl->Sftp()) return m_impl->Commands({"DELE " + name}, m_lastError);
    if (HasLineBreak(name)) {
        m_lastError = "Invalid file name";
        return false;
    }
    return m_impl->SftpCommand("rm " + QuotedPath(RemotePath(m_impl->directory, name)), m_lastError);
}

bool CFtpConnection::Rename(const std::string& from, const std::string& to) {
    m_lastError.clear();
    if (!m_impl->Sftp()) return m_impl->Commands({"RNFR " + from, "RNTO " + to}, m_lastError);
    if (HasLineBreak(from) || HasLineBreak(to)) {
        m_lastError = "Invalid file name";
        return false;
    }
    const std::string& dir = m_impl->directory;
    return m_impl->SftpCommand("rename " + QuotedPath(RemotePath(dir, from)) + " " + QuotedPath(RemotePath(dir, to)),
                               m_lastError);
}

bool CFtpConnection::PutFile(const std::string& localPath, const std::string& remoteName) {
    m_lastError.clear();
    if (HasLineBreak(remoteName)) {
        m_lastError = "Invalid file name";
        return false;
    }
    FILE* file = std::fopen(localPath.c_str(), "rb");
    if (!file) {
        m_lastError = "Cannot open " + localPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fileno(file), &st) != 0) st.st_size = -1;
    std::string url = m_impl->FileUrl(m_impl->directory, remoteName);
    CURLcode rc = m_impl->Perform(url, [&](CURL* h) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READDATA, file);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    });
    std::fclose(file);
    if (rc != CURLE_OK) {
        m_lastError = m_impl->FailureText(rc);
        return false;
    }
    return true;
}
