#include "mail/SmtpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "mail/Base64.h"
#include "mail/SmtpMessage.h"
#include "platform/Clock.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

// Each 530 to MAIL FROM runs the login once more and repeats MAIL FROM; once is enough, since a login
// that failed a second time with the same credentials will not succeed on a third.
constexpr int kMailFromRepeats = 1;
constexpr int kLoginAllowance = 6;
// How often a wait looks at the stop flag.
constexpr int kStopCheckMs = 100;

const char kUnknownHost[] = "Failed Server Connect: Unknown Host";
const char kSocketError[] = "Failed Server Connect: Socket Error";
const char kFailedConnect[] = "Failed Server Connect: Failed Connect";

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

// The lookup runs on a thread of its own so that a slow resolver cannot hold the caller beyond the reply
// time or past a stop request; a lookup given up on finishes alone and cleans up after itself.
struct CLookup {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool found = false;
    in_addr address{};
};

bool Resolve(const std::string& host, in_addr& out, int timeoutMs, const std::atomic<bool>* stop) {
    if (host.empty()) return false;
    if (::inet_aton(host.c_str(), &out)) return true;
    if (!PlausibleHostName(host)) return false;
    auto lookup = std::make_shared<CLookup>();
    try {
        std::thread([lookup, host] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            bool found = ::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0 && list;
            std::lock_guard<std::mutex> guard(lookup->lock);
            if (found) lookup->address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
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
    out = lookup->address;
    return lookup->found;
}

// "host" or "host:port"; false for a port that is not a number from 1 to 65535.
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

bool HoldsLineBreak(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

constexpr size_t kReplyLimit = 64 * 1024;

// "250-..." announces another line of the same reply.
bool IsContinuation(const std::string& text, size_t at) {
    return text.size() > at + 3 && text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' && text[at + 1] <= '9' &&
           text[at + 2] >= '0' && text[at + 2] <= '9' && text[at + 3] == '-';
}

// A reply code is three digits from 100 to 599; anything else is not a reply.
int ReplyCode(const std::string& text) {
    if (text.size() < 3) return -1;
    if (text[0] < '1' || text[0] > '5' || text[1] < '0' || text[1] > '9' || text[2] < '0' || text[2] > '9') return -1;
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

}  // namespace

CSmtpClient::CSmtpClient() : m_port(DefaultPort()) {}

CSmtpClient::~CSmtpClient() { Disconnect(); }

int CSmtpClient::OnWarning(int, const std::string&) { return 0; }

int CSmtpClient::OnError(int, const std::string&) { return 0; }

void CSmtpClient::OnReply(const char*, int, const std::string&) {}

int CSmtpClient::OnSendProgress(const char*, size_t, size_t) { return 1; }

int CSmtpClient::TimeoutMs() const {
    constexpr int kLongest = 24 * 3600;
    return ReplyTimeout > 0 ? std::min(ReplyTimeout, kLongest) * 1000 : 0;
}

int CSmtpClient::Connect(const std::string& server) {
    Disconnect();

    std::string host;
    uint16_t port = m_port;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (!SplitServer(server, host, port) || !Resolve(host, address.sin_addr, TimeoutMs(), StopFlag)) {
        OnError(kConnectFailure, kUnknownHost);
        return 0;
    }
    address.sin_port = htons(port);

    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) {
        OnError(kConnectFailure, kSocketError);
        return 0;
    }
    if (!ConnectSocket(&address)) {
        CloseSocket();
        OnError(kConnectFailure, kFailedConnect);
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

// Non-blocking connect, bounded like a reply.
bool CSmtpClient::ConnectSocket(const void* address) {
    if (::connect(m_socket, static_cast<const sockaddr*>(address), sizeof(sockaddr_in)) == 0) return true;
    if (errno != EINPROGRESS) return false;
    if (Wait(POLLOUT, TickCount()) <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
    return error == 0;
}

// Waits until the socket is ready for events, at most until ReplyTimeout after started, in slices so a
// stop request is seen. >0 ready, 0 timed out or stopped, <0 failed.
int CSmtpClient::Wait(short events, uint64_t started) {
    for (;;) {
        int left = TimeoutMs() - static_cast<int>(TickCount() - started);
        if (left <= 0 || (StopFlag && StopFlag->load())) return 0;
        pollfd p{m_socket, events, 0};
        int ready = ::poll(&p, 1, std::min(left, kStopCheckMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) return ready;
    }
}

int CSmtpClient::SendMessage(CSmtpMessage& message) {
    if (message.Sender.Address.empty()) return -1;
    if (message.Recipient.Address.empty() && message.Recipients.empty()) return -1;
    // An address with a line end in it would smuggle a command of its own.
    bool unsafe = HoldsLineBreak(message.Sender.Address) || HoldsLineBreak(message.Recipient.Address);
    for (const CSmtpAddress& r : message.Recipients) unsafe = unsafe || HoldsLineBreak(r.Address);
    for (const CSmtpAddress& r : message.BlindRecipients) unsafe = unsafe || HoldsLineBreak(r.Address);
    if (unsafe) return -1;

    int code = MailFrom(message.Sender.Address);
    if (code != 0) return code;

    int accepted = 0;
    int last = 0;
    auto recipient = [&](const std::string& address) {
        last = RcptTo(address);
        if (last == 0) ++accepted;
    };
    if (!message.Recipient.Address.empty()) recipient(message.Recipient.Address);
    for (const CSmtpAddress& r : message.Recipients) recipient(r.Address);
    for (const CSmtpAddress& r : message.BlindRecipients) recipient(r.Address);

    if (accepted > 0) return SendData(message);
    ReportError(last);
    return last;
}

void CSmtpClient::Disconnect() {
    if (m_socket >= 0) {
        if (Connected) Quit();
        ::shutdown(m_socket, SHUT_RDWR);
        CloseSocket();
    }
    Connected = 0;
    Extended = 0;
}

void CSmtpClient::CloseSocket() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
    m_broken = false;
}

int CSmtpClient::Greet() {
    std::string name = HostName();
    if (name.empty()) name = "localhost";
    std::string line = "EHLO " + name + "\r\n";
    int code = -1;
    if (UseEhlo) {
        code = Command(line);
        if (code == 250) Extended = 1;
    }
    if (!UseEhlo || code != 250) {
        Extended = 0;
        line[0] = 'H';
        line[1] = 'E';
        code = Command(line);
    }
    if (code != 250) {
        ReportError(code);
        return code;
    }
    Connected = 1;
    // A failed login has been reported; the server's answer to MAIL FROM decides what follows.
    if (Extended) AuthLogin();
    return 0;
}

int CSmtpClient::AuthLogin() {
    int allowance = kLoginAllowance;
    CBase64 codec;
    int code;
    for (;;) {
        if (UserName.empty()) return 0;
        code = Command("AUTH LOGIN\r\n");
        if (code != 334) {
            ReportWarning(code);
            return code;
        }
        bool again = false;
        while (code == 334) {
            std::string prompt = LastReply.size() > 4 ? LastReply.substr(4) : std::string();
            codec.DecodeText(prompt.c_str());
            std::string decoded = codec.DecodedResult();
            const std::string* secret;
            if (EqualNoCase(decoded, "Username:"))
                secret = &UserName;
            else if (EqualNoCase(decoded, "Password:"))
                secret = &Password;
            else
                break;
            codec.EncodeBlock(secret->data(), secret->size());
            std::string answer = std::string(codec.EncodedResult(), codec.EncodedLength()) + "\r\n";
            code = Command(answer, true);
            if (code == 535) {
                int verdict = ReportWarning(535);
                if (verdict == 1) {
                    again = true;
                    break;
                }
                if (verdict != 0) {
                    code = verdict;
                    break;
                }
                if (allowance == 0) break;
                --allowance;
                again = true;
                break;
            }
        }
        if (!again) break;
    }
    if (code != 235) {
        ReportError(code);
        return code;
    }
    return 0;
}

int CSmtpClient::MailFrom(const std::string& address) {
    std::string line = "MAIL FROM: <" + address + ">\r\n";
    int code = Command(line);
    for (int repeat = 0; code == 530 && repeat < kMailFromRepeats; ++repeat) {
        AuthLogin();
        code = Command(line);
    }
    if (code != 250) {
        ReportError(code);
        return code;
    }
    return 0;
}

int CSmtpClient::RcptTo(const std::string& address) {
    int code = Command("RCPT TO: <" + address + ">\r\n");
    if (code == 250 || code == 251) return 0;
    ReportWarning(code);
    return code;
}

int CSmtpClient::SendData(CSmtpMessage& message) {
    int code = Command("DATA\r\n");
    if (code != 354) {
        ReportError(code);
        return code;
    }
    std::string text;
    message.Compose(text);
    text += "\r\n.\r\n";
    code = Command(text);
    if (code != 250) {
        ReportError(code);
        return code;
    }
    return 0;
}

int CSmtpClient::Quit() {
    if (!Connected) return 0;
    int code = Command("QUIT\r\n");
    if (code != 221) ReportError(code);
    Connected = 0;
    return code == 221 ? 0 : code;
}

int CSmtpClient::ReportError(int code) {
    if (code == kNoReply) Connected = 0;
    return OnError(code, LastReply);
}

int CSmtpClient::ReportWarning(int code) {
    if (code == kNoReply) Connected = 0;
    return OnWarning(code, LastReply);
}

int CSmtpClient::Command(const std::string* line, bool secret) {
    if (m_socket < 0 || m_broken) {
        LastReply.clear();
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
    for (;;) {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        ssize_t n = ::recv(m_socket, scrap.data(), scrap.size(), 0);
        if (n <= 0) return;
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
        if (!SendBytes(line.data() + sent, chunk)) return false;
        sent += chunk;
        if (total > kTransferUnit && OnSendProgress(shown, sent, total) == 0) return false;
    }
    return true;
}

// The socket is non-blocking: a peer that stops reading makes the send wait at most the reply time.
bool CSmtpClient::SendBytes(const char* data, size_t length) {
    uint64_t started = TickCount();
    while (length > 0) {
        ssize_t n = ::send(m_socket, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            started = TickCount();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Wait(POLLOUT, started) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// One reply, read in 1024-byte units: it ends with its last line, the first one that is not a
// continuation ("250-..."). Taking the first piece with a line end instead would leave the rest of a
// multi-line reply that comes in several packets to be read as the answer to the next command. A line
// that grows past 1024 bytes without a line end, or a reply past 64 KiB, is not a reply; neither is one
// that does not start with a three-digit code.
int CSmtpClient::ReadReply(const char* shownLine) {
    std::string reply;
    std::array<char, kTransferUnit> unit;
    size_t lineStart = 0;
    size_t end = std::string::npos;
    uint64_t started = TickCount();
    while (end == std::string::npos) {
        if (Wait(POLLIN, started) <= 0) {
            m_broken = true;
            break;
        }
        size_t room = kTransferUnit - (reply.size() - lineStart);
        ssize_t n = ::recv(m_socket, unit.data(), room, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            m_broken = true;
            break;
        }
        reply.append(unit.data(), static_cast<size_t>(n));
        for (size_t lf; (lf = reply.find('\n', lineStart)) != std::string::npos; lineStart = lf + 1) {
            if (!IsContinuation(reply, lineStart)) {
                end = lf;
                break;
            }
        }
        if (end == std::string::npos && (reply.size() - lineStart >= kTransferUnit || reply.size() >= kReplyLimit))
            break;
    }

    if (end == std::string::npos) {
        LastReply = std::move(reply);
        return kNoReply;
    }
    if (end > 0 && reply[end - 1] == '\r') --end;
    reply.resize(end);
    LastReply = std::move(reply);
    int code = ReplyCode(LastReply);
    if (code < 0) return kNoReply;
    OnReply(shownLine, code, LastReply);
    return code;
}
