// The shared reply reader, and the SMTP client reading through it, against a hostile server. First each
// reply of the input goes straight into the reader in pieces the input chooses, in both styles (SMTP:
// a reply ends with its first line that is not a "xyz-" continuation; FTP: a multi-line reply ends with
// the line that repeats its code and a blank). Then a loopback server thread answers each command the
// client sends with the next reply of the input, in lock step, through a whole conversation (greeting,
// EHLO or HELO, login, MAIL FROM, RCPT TO, DATA, QUIT). Every reply the reader gives or the client
// reports is the one a plain reading of the rules gives: no line grows past 1024 bytes, the whole stays
// within 64 KiB, and its code is three digits from 100 to 599. The conversation always ends.
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCheck.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpMessage.h"
#include "platform/ReplyReader.h"

namespace {

constexpr size_t kUnit = 1024;
constexpr size_t kLimit = 64 * 1024;

// What a plain reading of one reply gives. Near the 64 KiB limit the outcome depends on how the bytes
// happen to arrive, so either is allowed there.
struct Expected {
    enum Kind { Reply, NotAReply, Broken, Either } kind = Broken;
    int code = -1;
    std::string text;
    size_t end = 0;  // just after the line end of the reply's last line
};

bool IsContinuation(const std::string& s, size_t at) {
    return s.size() > at + 3 && isdigit(static_cast<unsigned char>(s[at])) &&
           isdigit(static_cast<unsigned char>(s[at + 1])) && isdigit(static_cast<unsigned char>(s[at + 2])) &&
           s[at + 3] == '-';
}

// The end of a multi-line reply in the FTP style: the line that repeats the first line's code with a
// blank after it, or the code alone.
bool EndsFtpReply(const std::string& s, size_t at, size_t lf) {
    size_t length = lf - at;
    if (length > 0 && s[lf - 1] == '\r') --length;
    return s.compare(at, 3, s, 0, 3) == 0 && (length == 3 || (length > 3 && s[at + 3] == ' '));
}

Expected Read(const std::string& chunk, ReplyStyle style = ReplyStyle::Smtp) {
    Expected e;
    size_t lineStart = 0;
    bool multi = false;
    for (;;) {
        size_t lf = chunk.find('\n', lineStart);
        if (lf == std::string::npos || lf - lineStart >= kUnit) return e;  // waits for a line end, or too long
        if (lf + 1 > kLimit - kUnit) {
            e.kind = lf < kLimit + kUnit ? Expected::Either : Expected::Broken;
            if (e.kind == Expected::Broken) return e;
        }
        bool last = !IsContinuation(chunk, lineStart);
        if (style == ReplyStyle::Ftp) {
            last = multi ? EndsFtpReply(chunk, lineStart, lf) : last;
            multi = multi || !last;
        }
        if (last) {
            e.end = lf + 1;
            size_t end = lf > 0 && chunk[lf - 1] == '\r' ? lf - 1 : lf;
            e.text = chunk.substr(0, end);
            const std::string& t = e.text;
            bool coded = t.size() >= 3 && t[0] >= '1' && t[0] <= '5' && isdigit(static_cast<unsigned char>(t[1])) &&
                         isdigit(static_cast<unsigned char>(t[2]));
            if (coded) e.code = (t[0] - '0') * 100 + (t[1] - '0') * 10 + (t[2] - '0');
            if (e.kind != Expected::Either) e.kind = coded ? Expected::Reply : Expected::NotAReply;
            return e;
        }
        lineStart = lf + 1;
    }
}

class CRecordingClient : public CSmtpClient {
public:
    struct Seen {
        int code;
        std::string text;
    };
    std::vector<Seen> replies;
    void OnReply(const char*, int code, const std::string& text) override { replies.push_back({code, text}); }
    int OnWarning(int, const std::string&) override { return 0; }
};

bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

enum class ReadResult { Done, Closed, Silent };

// Reads until the text ends with terminator. Silent after 3 s without a byte: a client waits far longer
// for a reply, so only a client that wrongly waits for more of one is silent that long.
ReadResult ReadUntil(int fd, const std::string& terminator, std::string& got) {
    got.clear();
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) return ReadResult::Silent;
        if (::recv(fd, &c, 1, 0) != 1) return ReadResult::Closed;
        got += c;
        if (got.size() >= terminator.size() &&
            got.compare(got.size() - terminator.size(), terminator.size(), terminator) == 0)
            return ReadResult::Done;
    }
}

struct Conversation {
    std::vector<std::string> chunks;
    std::vector<Expected> sent;  // what each chunk the server sent should give the client
    bool outOfStep = false;      // the server waited for a command that never came
};

// Chunks this long may reach the client in several pieces, and what follows their reply could be read as
// the next one: the server says nothing more after them.
constexpr size_t kOnePiece = 60000;

void Serve(int listener, Conversation& talk) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return;
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string command;
    for (size_t i = 0; i < talk.chunks.size(); ++i) {
        const std::string& chunk = talk.chunks[i];
        Expected e = Read(chunk);
        talk.sent.push_back(e);
        if (!SendAll(fd, chunk)) break;
        // Past a reply the client cannot take, the server has nothing more to say.
        if (e.kind == Expected::Broken || e.kind == Expected::Either || chunk.size() > kOnePiece) break;
        // After a 354 the message comes, up to its closing dot.
        bool message = e.kind == Expected::Reply && e.code == 354 && command == "DATA\r\n";
        ReadResult r = ReadUntil(fd, message ? "\r\n.\r\n" : "\n", command);
        if (r == ReadResult::Silent) talk.outOfStep = true;
        if (r != ReadResult::Done) break;
    }
    ::shutdown(fd, SHUT_WR);
    std::string rest;
    while (ReadUntil(fd, "\n", rest) == ReadResult::Done) {
    }
    // Closed with a reset, so that no connection lingers in TIME_WAIT: thousands of conversations a
    // second would use up the loopback ports.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// One listening socket for the whole run.
int Listener(uint16_t& port) {
    static uint16_t boundPort = 0;
    static const int fd = [] {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(s >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        FUZZ_CHECK(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        FUZZ_CHECK(::listen(s, 4) == 0);
        FUZZ_CHECK(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        boundPort = ntohs(address.sin_port);
        return s;
    }();
    port = boundPort;
    return fd;
}

// The reader alone: the chunk in pieces whose sizes the input chooses, never more than the reader's room.
void CheckReader(const std::string& chunk, ReplyStyle style, FuzzedDataProvider& in) {
    Expected e = Read(chunk, style);
    CReplyReader reader(style);
    size_t fed = 0;
    while (fed < chunk.size() && !reader.Complete() && !reader.Overflowed()) {
        FUZZ_CHECK(reader.Room() > 0 && reader.Room() <= kUnit);
        size_t piece = std::min({chunk.size() - fed, reader.Room(), in.ConsumeIntegralInRange<size_t>(1, 2 * kUnit)});
        size_t used = reader.Feed(std::string_view(chunk).substr(fed, piece));
        FUZZ_CHECK(used == piece || reader.Complete());
        fed += used;
    }
    if (e.kind == Expected::Either && !reader.Complete()) return;
    FUZZ_CHECK(reader.Complete() == (e.kind != Expected::Broken));
    if (!reader.Complete()) {
        FUZZ_CHECK(reader.Text() == chunk.substr(0, fed));
        return;
    }
    FUZZ_CHECK(fed == e.end);
    FUZZ_CHECK(reader.Text() == e.text);
    FUZZ_CHECK(reader.Code() == e.code);
    FUZZ_CHECK(reader.Lines().size() == static_cast<size_t>(std::count(e.text.begin(), e.text.end(), '\n') + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    CRecordingClient client;
    // TLS is the library's to parse: the conversation stays plain, whatever the server offers.
    client.Security = SmtpSecurity::None;
    client.UseEhlo = in.ConsumeBool();
    if (in.ConsumeBool()) {
        client.UserName = "relay";
        client.Password = "s3cret";
    }
    client.ReplyTimeout = 10;

    Conversation talk;
    while (in.remaining_bytes() > 0 && talk.chunks.size() < 16) {
        std::string piece = in.ConsumeRandomLengthString(2048);
        // A few replies are long: a piece repeated, to reach the line and reply limits.
        size_t times = in.ConsumeIntegralInRange<uint8_t>(0, 255) >= 250 ? in.ConsumeIntegralInRange<size_t>(2, 80) : 1;
        std::string chunk;
        for (size_t k = 0; k < times && chunk.size() < 80 * 1024; ++k) chunk += piece;
        talk.chunks.push_back(chunk);
    }

    for (const std::string& chunk : talk.chunks) {
        CheckReader(chunk, ReplyStyle::Smtp, in);
        CheckReader(chunk, ReplyStyle::Ftp, in);
    }

    uint16_t port = 0;
    int listener = Listener(port);
    std::thread server(Serve, listener, std::ref(talk));

    if (client.Connect("127.0.0.1:" + std::to_string(port))) {
        CSmtpMessage message;
        message.Subject = "Relaymark Email Notification";
        message.Sender = {"Relaymark", "relay@example.org"};
        message.Recipient = {"me@example.org", "me@example.org"};
        message.Parts.emplace_back("Relaymark notification of address change: 203.0.113.7", "text/plain", "iso-8859-1");
        client.SendMessage(message);
    }
    client.Disconnect();
    server.join();

    FUZZ_CHECK(!talk.outOfStep);
    // The replies the client reported are those of the chunks with a reply in them, in order; past a
    // chunk it could not take, what it reads is whatever was left, and only has to be a reply.
    size_t next = 0;
    for (const Expected& e : talk.sent) {
        if (e.kind == Expected::Reply) {
            FUZZ_CHECK_MSG(next < client.replies.size(), "reply %zu missing", next);
            FUZZ_CHECK(client.replies[next].code == e.code);
            FUZZ_CHECK(client.replies[next].text == e.text);
            ++next;
        } else if (e.kind == Expected::Either && next < client.replies.size() && client.replies[next].code == e.code &&
                   client.replies[next].text == e.text) {
            ++next;
        }
    }
    bool leftovers = !talk.sent.empty() &&
                     (talk.sent.back().kind != Expected::Reply || talk.chunks[talk.sent.size() - 1].size() > kOnePiece);
    FUZZ_CHECK(next == client.replies.size() || leftovers);
    for (const CRecordingClient::Seen& r : client.replies) {
        FUZZ_CHECK(r.code >= 100 && r.code <= 599);
        FUZZ_CHECK(r.text.compare(0, 3, std::to_string(r.code)) == 0);
        FUZZ_CHECK(r.text.size() < kLimit + kUnit);
    }
    FUZZ_CHECK(client.LastReply.size() < kLimit + kUnit);
    return 0;
}
