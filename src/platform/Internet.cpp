#include "platform/Internet.h"

#include <curl/curl.h>
#include <sys/stat.h>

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
    return FlattenErrorText(text);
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

// ---- FTP ----
//
// One easy handle lives as long as the connection and is reset between steps; its connection cache
// keeps the control connection and the login. The current remote directory is tracked by us as a path
// (relative to the login folder, or absolute) and put into every step's URL, with curl's single-CWD
// method. curl then changes directory only when the path differs from the one its connection is in,
// and again after it had to reconnect, so relative names always land in the directory that was set,
// even when the server dropped the control connection in between.

namespace {

struct FtpReply {
    int code = 0;
    std::string text;  // the whole reply, lines joined by blanks
};

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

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

}  // namespace

struct CFtpConnection::Impl {
    CInternetSession& session;
    std::string baseUrl;  // ftp://host:port
    std::string user;
    std::string password;
    bool passive;
    CURL* curl = nullptr;
    std::string directory;  // empty: the login folder
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::vector<FtpReply> replies;  // complete replies of the current step
    CReplyReader reader{ReplyStyle::Ftp};

    Impl(CInternetSession& s, std::string url, std::string u, std::string p, bool pasv)
        : session(s), baseUrl(std::move(url)), user(std::move(u)), password(std::move(p)), passive(pasv) {}
    ~Impl() { Close(); }

    void Close() {
        if (curl) curl_easy_cleanup(curl);
        curl = nullptr;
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

    std::string DirectoryUrl(const std::string& dir) const { return dir.empty() ? baseUrl + "/" : FileUrl(dir, ""); }

    std::string FileUrl(const std::string& dir, const std::string& name) const {
        std::string path = dir.empty() ? name : (dir.back() == '/' ? dir : dir + "/") + name;
        // Slashes are escaped too: curl decodes the whole path before it splits off the directory, and an
        // escaped leading slash is how an absolute path is written.
        char* escaped = curl_easy_escape(nullptr, path.c_str(), static_cast<int>(path.size()));
        if (!escaped) return {};  // curl then refuses the empty URL
        std::string url = baseUrl + "/" + escaped;
        curl_free(escaped);
        return url;
    }

    bool Refused() const { return !replies.empty() && replies.back().code >= 400; }

    // A step's failure: the server's refusal as it gave it, else curl's own message.
    std::string FailureText(CURLcode rc) const {
        return Refused() ? replies.back().text : CurlMessage(rc, errorBuffer);
    }

    // The connection's failure: curl's message with the server's refusal as its detail.
    std::string ExceptionText(CURLcode rc) const {
        return CurlMessage(rc, Refused() ? replies.back().text : std::string(errorBuffer));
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
        long stallMs = session.Timeouts().stallSeconds * 1000;
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, session.Timeouts().stallSeconds);
        curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, stallMs);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        if (!passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnReplyLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        setup(curl);
        return curl_easy_perform(curl);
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
                                                                   bool passive) {
    if (m_aborted) throw CInternetException(AbortedText());
    std::string host = Trim(server);
    if (host.compare(0, 6, "ftp://") == 0) host.erase(0, 6);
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
    std::string baseUrl = "ftp://" + host + (portText.empty() ? "" : ":" + portText);

    std::unique_ptr<CFtpConnection> connection(new CFtpConnection(*this, baseUrl, user, password, passive));
    CFtpConnection::Impl& impl = *connection->m_impl;
    CURLcode rc = impl.Perform(impl.DirectoryUrl(""), [](CURL* h) { curl_easy_setopt(h, CURLOPT_NOBODY, 1L); });
    if (rc != CURLE_OK) throw CInternetException(impl.ExceptionText(rc));
    return connection;
}

CFtpConnection::CFtpConnection(CInternetSession& session, std::string baseUrl, std::string user, std::string password,
                               bool passive)
    : m_impl(std::make_unique<Impl>(session, std::move(baseUrl), std::move(user), std::move(password), passive)) {}

CFtpConnection::~CFtpConnection() = default;

void CFtpConnection::Close() { m_impl->Close(); }

bool CFtpConnection::SetCurrentDirectory(const std::string& directory) {
    m_lastError.clear();
    std::string path = JoinRemotePath(m_impl->directory, directory);
    if (path == m_impl->directory) return true;
    CURLcode rc = m_impl->Perform(m_impl->DirectoryUrl(path), [](CURL* h) { curl_easy_setopt(h, CURLOPT_NOBODY, 1L); });
    if (rc != CURLE_OK) {
        m_lastError = m_impl->FailureText(rc);
        return false;
    }
    m_impl->directory = path;
    return true;
}

bool CFtpConnection::Remove(const std::string& name) {
    m_lastError.clear();
    return m_impl->Commands({"DELE " + name}, m_lastError);
}

bool CFtpConnection::Rename(const std::string& from, const std::string& to) {
    m_lastError.clear();
    return m_impl->Commands({"RNFR " + from, "RNTO " + to}, m_lastError);
}

bool CFtpConnection::PutFile(const std::string& localPath, const std::string& remoteName) {
    m_lastError.clear();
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
