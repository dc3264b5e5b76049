#include "mail/SmtpClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "mail/Base64.h"
#include "mail/MailTransport.h"
#include "mail/SmtpMessage.h"
#include "platform/Clock.h"
#include "platform/ReplyReader.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

// How often a wait looks at the stop flag.
constexpr int kStopCheckMs = 100;
constexpr uint16_t kTlsPort = 465;

const char kUnknownHost[] = "Failed Server Connect: Unknown Host";
const char kSocketError[] = "Failed Server Connect: Socket Error";
const char kFailedConnect[] = "Failed Server Connect: Failed Connect";
const char kLoginRefused[] = "Login refused: ";

uint16_t DefaultPort() {
    struct servent entry {};
    struct servent* found = nullptr;
    std::vector<char> buf(4096);
    if (::getservbyname_r("smtp", "tcp", &entry, buf.data(), buf.size(), &found) == 0 && found)
        return ntohs(static_cast<uint16_t>(found->s_port));
    return 25;
}

// A name that cannot be a host name is refused here, without asking the resolver.
bool PlausibleHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

// Lookups run on a thread of their own so that a slow resolver cannot hold the caller beyond the reply
// time or past a stop request; a lookup given up on finishes alone and cleans up after itself.
struct CLookup {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool found = false;
    in_addr address{};
    std::string canonical;
};

bool Bounded(const std::string& host, bool canonical, CLookup& result, int timeoutMs, const std::atomic<bool>* stop) {
    auto lookup = std::make_shared<CLookup>();
    try {
        std::thread([lookup, host, canonical] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            if (canonical) hints.ai_flags = AI_CANONNAME;
            addrinfo* list = nullptr;
            bool found = ::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0 && list;
            std::lock_guard<std::mutex> guard(lookup->lock);
            if (found) {
                lookup->address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
                if (list->ai_canonname) lookup->canonical = list->ai_canonname;
            }
            if (list) ::freeaddrinfo(list);
            lookup->found = found;
            lookup->done = true;
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    uint64_t started = TickCount();
    std::unique_lock<std::mutex> guard(lookup->lock);
    while (!lookup->done) {
        int left = timeoutMs - static_cast<int>(TickCount() - started);
        if (left <= 0 || (stop && stop->load())) return false;
        lookup->finished.wait_for(guard, std::chrono::milliseconds(std::min(left, kStopCheckMs)));
    }
    result.found = lookup->found;
    result.address = lookup->address;
    result.canonical = lookup->canonical;
    return lookup->found;
}

bool Resolve(const std::string& host, in_addr& out, int timeoutMs, const std::atomic<bool>* stop) {
    if (host.empty()) return false;
    if (::inet_aton(host.c_str(), &out)) return true;
    if (!PlausibleHostName(host)) return false;
    CLookup result;
    if (!Bounded(host, false, result, timeoutMs, stop)) return false;
    out = result.address;
    return true;
}

// "host" or "host:port"; false for a port that is not a number from 1 to 65535. port is left alone
// when none is given.
bool SplitServer(const std::string& server, std::string& host, uint16_t& port) {
    size_t colon = server.rfind(':');
    if (colon == std::string::npos) {
        host = server;
        return true;
    }
    host = server.substr(0, colon);
    std::string digits = server.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

std::string Base64Line(const std::string& text) {
    CBase64 codec;
    codec.EncodeBlock(text.data(), text.size());
    return std::string(codec.EncodedResult(), codec.EncodedLength()) + "\r\n";
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// The canonical name of this host, when the resolver knows one within the time given.
std::string CanonicalHostName(const std::string& name, int timeoutMs, const std::atomic<bool>* stop) {
    if (!PlausibleHostName(name)) return {};
    CLookup result;
    if (!Bounded(name, true, result, timeoutMs, stop)) return {};
    return result.canonical;
}

}  // namespace

bool ParseSmtpSecurity(std::string_view text, SmtpSecurity& security) {
    std::string value = Trim(text);
    static const struct {
        const char* name;
        SmtpSecurity security;
    } kNames[] = {{"", SmtpSecurity::Auto},
                  {"auto", SmtpSecurity::Auto},
                  {"starttls", SmtpSecurity::StartTls},
                  {"tls", SmtpSecurity::Tls},
                  {"none", SmtpSecurity::None}};
    for (const auto& entry : kNames)
        if (EqualNoCase(value, entry.name)) {
            security = entry.security;
            return true;
        }
    return false;
}

bool FitsProtocolLine(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string SmtpAddressProblem(const std::string& address) {
    if (address.empty()) return "it is empty";
    if (!FitsProtocolLine(address)) return "it holds a line end";
    if (address.find_first_of(" \t") != std::string::npos) return "it holds a blank";
    if (address.find_first_of("<>") != std::string::npos) return "it holds an angle bracket";
    return {};
}

std::string CSmtpClient::ChooseHelloName(const std::vector<std::string>& candidates, const std::string& literal) {
    for (const std::string& name : candidates) {
        std::string lower = Upper(name);
        bool qualified = PlausibleHostName(name) && name.find('.') != std::string::npos && name.front() != '.' &&
                         name.back() != '.' && lower != "LOCALHOST" && lower.rfind("LOCALHOST.", 0) != 0;
        in_addr numeric{};
        if (qualified && ::inet_aton(name.c_str(), &numeric) == 0) return name;
    }
    if (!literal.empty()) return literal;
    return candidates.empty() || candidates.back().empty() ? "localhost" : candidates.back();
}

std::string CSmtpClient::LocalHelloName(const std::string& literal, int timeoutMs, const std::atomic<bool>* stop) {
    std::string name = HostName();
    return ChooseHelloName({CanonicalHostName(name, timeoutMs, stop), name}, literal);
}

CSmtpClient::CSmtpClient() : m_port(DefaultPort()) {}

CSmtpClient::~CSmtpClient() { Disconnect(); }

int CSmtpClient::OnWarning(int, const std::string&) { return 0; }

int CSmtpClient::OnError(int, const std::string&) { return 0; }

void CSmtpClient::OnReply(const char*, int, const std::string&) {}

int CSmtpClient::OnSendProgress(const char*, size_t, size_t) { return 1; }

bool CSmtpClient::Secure() const { return m_transport && m_transport->Secure(); }

int CSmtpClient::TimeoutMs() const {
    constexpr int kLongest = 24 * 3600;
    return ReplyTimeout > 0 ? std::min(ReplyTimeout, kLongest) * 1000 : 0;
}

int CSmtpClient::Connect(const std::string& server) {
    Disconnect();

    std::string host;
    uint16_t port = Security == SmtpSecurity::Tls ? kTlsPort : m_port;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (!SplitServer(server, host, port) || !Resolve(host, address.sin_addr, TimeoutMs(), StopFlag)) {
        OnError(kConnectFailure, kUnknownHost);
        return 0;
    }
    address.sin_port = htons(port);

    m_socket = std::make_unique<CMailSocket>(TimeoutMs(), StopFlag);
    if (!m_socket->Connect(address)) {
        std::string text = m_socket->SocketFailed() ? kSocketError : kFailedConnect;
        text += " (" + m_socket->Why() + ")";
        m_socket.reset();
        OnError(kConnectFailure, text);
        return 0;
    }
    m_transport = std::make_unique<CPlainTransport>(*m_socket);
    m_host = host;

    bool tlsFirst = Security == SmtpSecurity::Tls || (Security == SmtpSecurity::Auto && port == kTlsPort);
    if (tlsFirst && BeginTls() != 0) {
        Disconnect();
        return 0;
    }
    int code = Command(nullptr);
    if (code != 220) {
        ReportError(code);
        Disconnect();
        return 0;
    }
    if (Greet() != 0) {
        Disconnect();
        return 0;
    }
    return 1;
}

int CSmtpClient::SendMessage(CSmtpMessage& message) {
    if (message.Sender.Address.empty()) return -1;
    if (message.Recipient.Address.empty() && message.Recipients.empty()) return -1;
    // An address with a line end, a bracket or a blank in it would smuggle a command or parameters of its own.
    bool unsafe = !SmtpAddressProblem(message.Sender.Address).empty();
    if (!message.Recipient.Address.empty()) unsafe = unsafe || !SmtpAddressProblem(message.Recipient.Address).empty();
    for (const CSmtpAddress& r : message.Recipients) unsafe = unsafe || !SmtpAddressProblem(r.Address).empty();
    for (const CSmtpAddress& r : message.BlindRecipients) unsafe = unsafe || !SmtpAddressProblem(r.Address).empty();
    if (unsafe) return -1;

    int code = MailFrom(message.Sender.Address);
    if (code != 0) return code;

    struct Refusal {
        int code;
        std::string text;
    };
    std::vector<Refusal> refused;
    int accepted = 0;
    std::vector<const std::string*> addresses;
    if (!message.Recipient.Address.empty()) addresses.push_back(&message.Recipient.Address);
    for (const CSmtpAddress& r : message.Recipients) addresses.push_back(&r.Address);
    for (const CSmtpAddress& r : message.BlindRecipients) addresses.push_back(&r.Address);
    for (const std::string* address : addresses) {
        code = RcptTo(*address);
        if (code == kNoReply) return ReportError(code);
        if (code == 0)
            ++accepted;
        else
            refused.push_back({code, "Recipient " + *address + " refused: " + LastReply});
    }

    // Each refusal is reported once: as a warning when the message still goes, the last one as the error
    // when none was accepted.
    for (size_t i = 0; i < refused.size(); ++i) {
        if (accepted == 0 && i + 1 == refused.size()) return Fail(refused[i].code, refused[i].text);
        OnWarning(refused[i].code, refused[i].text);
    }
    return SendData(message);
}

void CSmtpClient::Disconnect() {
    if (m_socket) {
        if (Connected) Quit();
        if (m_transport) m_transport->Finish();
        m_transport.reset();
        m_socket.reset();
    }
    Connected = 0;
    Extended = 0;
    m_broken = false;
    m_offersStartTls = false;
    m_authListed = false;
    m_mechanisms.clear();
    m_loginTried = false;
}

int CSmtpClient::Greet() {
    m_helloName = LocalHelloName(m_socket ? m_socket->LocalLiteral() : std::string(), TimeoutMs(), StopFlag);
    int code = Hello();
    if (code != 250) return ReportError(code);
    Connected = 1;
    code = SecureAsAsked();
    if (code != 0) return code;
    if (!UserName.empty() && Extended) return Login();
    return 0;
}

// EHLO, or HELO when EHLO is switched off or refused (the refusal is not reported). 250 or the code that
// ended it.
int CSmtpClient::Hello() {
    int code = -1;
    if (UseEhlo) {
        code = Command("EHLO " + m_helloName + "\r\n");
        Extended = code == 250 ? 1 : 0;
        if (Extended) ReadExtensions();
    }
    if (!Extended) {
        m_offersStartTls = false;
        m_authListed = false;
        m_mechanisms.clear();
        code = Command("HELO " + m_helloName + "\r\n");
    }
    return code;
}

// The EHLO reply's keywords after its first line: STARTTLS, and AUTH with its mechanisms (also in the
// old "AUTH=" form).
void CSmtpClient::ReadExtensions() {
    m_offersStartTls = false;
    m_authListed = false;
    m_mechanisms.clear();
    CReplyReader lines(ReplyStyle::Smtp);
    lines.Feed(LastReply);
    std::vector<std::string> all = lines.Lines();
    for (size_t i = 1; i < all.size(); ++i) {
        std::string keyword = Upper(Trim(all[i].size() > 4 ? all[i].substr(4) : std::string()));
        if (keyword == "STARTTLS") m_offersStartTls = true;
        if (keyword.rfind("AUTH", 0) != 0 || (keyword.size() > 4 && keyword[4] != ' ' && keyword[4] != '=')) continue;
        m_authListed = true;
        size_t at = 5;
        while (at < keyword.size()) {
            size_t end = keyword.find(' ', at);
            if (end == std::string::npos) end = keyword.size();
            if (end > at) m_mechanisms.push_back(keyword.substr(at, end - at));
            at = end + 1;
        }
    }
}

bool CSmtpClient::Offers(const std::string& mechanism) const {
    return std::find(m_mechanisms.begin(), m_mechanisms.end(), mechanism) != m_mechanisms.end();
}

// STARTTLS when Security asks for it and the server offers it. Once offered, any failure of it ends the
// conversation: nothing goes on in plain text after that.
int CSmtpClient::SecureAsAsked() {
    if (Secure() || Security == SmtpSecurity::None || Security == SmtpSecurity::Tls) return 0;
    if (!m_offersStartTls) {
        if (Security == SmtpSecurity::Auto) return 0;
        return Fail(kTlsFailure, "The server does not offer STARTTLS, which EmailSecurity starttls requires");
    }
    int code = Command("STARTTLS\r\n");
    if (code != 220) return ReportError(code, "STARTTLS refused: ");
    code = BeginTls();
    if (code != 0) return code;
    // RFC 3207: what the server said before TLS is forgotten, and it is asked again.
    code = Hello();
    return code == 250 ? 0 : ReportError(code);
}

int CSmtpClient::BeginTls() {
    std::string why;
    std::unique_ptr<CMailTransport> tls = StartTls(*m_socket, m_host, CAFile, why);
    if (!tls) {
        // The socket is in no state for another word, QUIT included.
        Connected = 0;
        m_broken = true;
        m_noReply = why;
        return Fail(kTlsFailure, why);
    }
    m_transport = std::move(tls);
    return 0;
}

// LOGIN when the server offers it or lists no methods at all, else PLAIN. Tried once a conversation: a
// refused password is not sent again, since servers lock accounts that try too often.
int CSmtpClient::Login() {
    m_loginTried = true;
    if (!m_authListed || Offers("LOGIN")) return AuthLogin();
    if (Offers("PLAIN")) return AuthPlain();
    std::string offered;
    for (const std::string& m : m_mechanisms) offered += (offered.empty() ? "" : " ") + m;
    return Fail(kLoginFailure, "The server offers no login method Relaymark can use (it offers " +
                                   (offered.empty() ? std::string("none") : offered) + "; LOGIN or PLAIN is needed)");
}

// The first prompt gets the user name and the second the password, whatever their text: servers word
// them differently ("Username:", "User Name\0").
int CSmtpClient::AuthLogin() {
    int code = Command("AUTH LOGIN\r\n");
    if (code != 334) return ReportError(code, kLoginRefused);
    code = Command(Base64Line(UserName), true);
    if (code == 334) code = Command(Base64Line(Password), true);
    if (code == 334) {
        int result = ReportError(code, "Login refused: unexpected prompt ");
        CancelExchange();
        return result;
    }
    return code == 235 ? 0 : ReportError(code, kLoginRefused);
}

int CSmtpClient::AuthPlain() {
    int code = Command("AUTH PLAIN\r\n");
    if (code != 334) return ReportError(code, kLoginRefused);
    code = Command(Base64Line(std::string(1, '\0') + UserName + std::string(1, '\0') + Password), true);
    if (code == 334) {
        int result = ReportError(code, "Login refused: unexpected prompt ");
        CancelExchange();
        return result;
    }
    return code == 235 ? 0 : ReportError(code, kLoginRefused);
}

// RFC 4954: "*" ends an exchange the client cannot go on with, so that the next command is not taken
// as an answer.
void CSmtpClient::CancelExchange() { Command("*\r\n"); }

int CSmtpClient::MailFrom(const std::string& address) {
    std::string line = "MAIL FROM: <" + address + ">\r\n";
    int code = Command(line);
    // A server that asks for the login only now (one that took HELO) gets the one login of the conversation.
    if (code == 530 && !UserName.empty() && !m_loginTried) {
        int login = Login();
        if (login != 0) return login;
        code = Command(line);
    }
    return code == 250 ? 0 : ReportError(code);
}

int CSmtpClient::RcptTo(const std::string& address) {
    int code = Command("RCPT TO: <" + address + ">\r\n");
    return code == 250 || code == 251 ? 0 : code;
}

int CSmtpClient::SendData(CSmtpMessage& message) {
    int code = Command("DATA\r\n");
    if (code != 354) return ReportError(code);
    std::string text;
    message.Compose(text);
    text += "\r\n.\r\n";
    code = Command(text);
    return code == 250 ? 0 : ReportError(code);
}

int CSmtpClient::Quit() {
    if (!Connected) return 0;
    int code = Command("QUIT\r\n");
    if (code != 221) ReportError(code);
    Connected = 0;
    return code == 221 ? 0 : code;
}

std::string CSmtpClient::NoReplyText() const {
    std::string why = m_noReply.empty() ? "No reply from the server" : m_noReply;
    return LastReply.empty() ? why : why + ": " + LastReply;
}

int CSmtpClient::ReportError(int code, const char* refused) {
    if (code == kNoReply) {
        Connected = 0;
        OnError(code, NoReplyText());
        return code;
    }
    OnError(code, refused ? refused + LastReply : LastReply);
    return code;
}

int CSmtpClient::Fail(int code, const std::string& text) {
    OnError(code, text);
    return code;
}

int CSmtpClient::Command(const std::string* line, bool secret) {
    if (!m_transport || m_broken) {
        LastReply.clear();
        if (!m_transport) m_noReply = "Not connected";
        return kNoReply;
    }
    if (line) {
        Drain();
        if (!SendChunks(*line, secret)) {
            m_broken = true;
            LastReply.clear();
            return kNoReply;
        }
    }
    return ReadReply(line ? (secret ? kMaskedAnswer : line->c_str()) : nullptr);
}

// Throws away what is already waiting: the tail of a multi-line reply that came after its first part.
// Bounded in time, so a server that never stops talking cannot hold the client here.
void CSmtpClient::Drain() {
    std::array<char, kTransferUnit> scrap;
    uint64_t started = TickCount();
    while (m_transport->ReceiveNow(scrap.data(), scrap.size()) > 0) {
        if (TickCount() - started >= static_cast<uint64_t>(TimeoutMs())) return;
        if (StopFlag && StopFlag->load()) return;
    }
}

bool CSmtpClient::SendChunks(const std::string& line, bool secret) {
    const char* shown = secret ? kMaskedAnswer : line.c_str();
    size_t total = line.size();
    size_t sent = 0;
    while (sent < total) {
        size_t chunk = std::min(kTransferUnit, total - sent);
        if (!m_transport->Send(line.data() + sent, chunk)) {
            switch (m_transport->LastFailure()) {
                case CMailTransport::Failure::TimedOut:
                    m_noReply = "The server took nothing for " + Seconds(TimeoutMs());
                    break;
                case CMailTransport::Failure::Stopped:
                    m_noReply = "Stopped";
                    break;
                case CMailTransport::Failure::Closed:
                    m_noReply = "The server closed the connection";
                    break;
                default:
                    m_noReply = "Sending failed: " + m_transport->FailureText();
            }
            return false;
        }
        sent += chunk;
        if (total > kTransferUnit && OnSendProgress(shown, sent, total) == 0) {
            m_noReply = "Sending abandoned";
            return false;
        }
    }
    return true;
}

// One reply, read in 1024-byte units at most and never more than its current line may still take: it
// ends with its last line, the first one that is not a continuation ("250-..."). Whatever came after it
// in the same read is dropped, as the drain before the next command would drop it.
int CSmtpClient::ReadReply(const char* shownLine) {
    CReplyReader reader(ReplyStyle::Smtp);
    std::array<char, kTransferUnit> unit;
    uint64_t started = TickCount();
    while (!reader.Complete() && !reader.Overflowed()) {
        size_t n = m_transport->Receive(unit.data(), std::min(unit.size(), reader.Room()), started);
        if (n == 0) break;
        reader.Feed(std::string_view(unit.data(), n));
    }
    LastReply = reader.Text();
    if (!reader.Complete()) {
        m_broken = true;
        if (reader.Overflowed()) {
            m_noReply = "The server's reply is too long";
        } else {
            switch (m_transport->LastFailure()) {
                case CMailTransport::Failure::TimedOut:
                    m_noReply = (LastReply.empty() ? "No reply from the server within "
                                                   : "No complete reply from the server within ") +
                                Seconds(TimeoutMs());
                    break;
                case CMailTransport::Failure::Stopped:
                    m_noReply = "Stopped";
                    break;
                case CMailTransport::Failure::Closed:
                    m_noReply = "The server closed the connection";
                    break;
                case CMailTransport::Failure::Tls:
                    m_noReply = "TLS failed: " + m_transport->FailureText();
                    break;
                default:
                    m_noReply = "Receiving failed: " + m_transport->FailureText();
            }
        }
        return kNoReply;
    }
    int code = reader.Code();
    if (code < 0) {
        m_noReply = "Not an SMTP reply";
        return kNoReply;
    }
    OnReply(shownLine, code, LastReply);
    return code;
}
