// A blocking SMTP client (RFC 5321) over one TCP connection, in plain text or TLS (from the first byte,
// RFC 8314, or after STARTTLS, RFC 3207): greeting, EHLO or HELO, STARTTLS and EHLO again, login with
// AUTH LOGIN or AUTH PLAIN (RFC 4954, 4616), MAIL FROM, RCPT TO, DATA, QUIT. It reports through four
// overridable hooks and integer results, never exceptions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CSmtpMessage;
class CMailSocket;
class CMailTransport;

enum class SmtpSecurity {
    Auto,      // TLS from the first byte on port 465, else STARTTLS when offered, else plain
    StartTls,  // STARTTLS or nothing
    Tls,       // TLS from the first byte on any port
    None,      // never TLS
};

// "auto", "starttls", "tls" or "none" in any case, blanks around ignored; empty is "auto". false for
// anything else.
bool ParseSmtpSecurity(std::string_view text, SmtpSecurity& security);

// Why an address cannot go into MAIL FROM or RCPT TO, in plain words; empty when it can. A line end, a
// NUL, an angle bracket or a blank would let it end the command or add parameters of its own.
std::string SmtpAddressProblem(const std::string& address);
// True when a value may go into a protocol line: no CR, LF or NUL.
bool FitsProtocolLine(const std::string& value);

class CSmtpClient {
public:
    CSmtpClient();
    CSmtpClient(const CSmtpClient&) = delete;
    CSmtpClient& operator=(const CSmtpClient&) = delete;

    // Disconnects first. Only the base hooks run from here: call Disconnect yourself to see QUIT.
    virtual ~CSmtpClient();
    // A recipient refused while others may still be accepted; text names it and quotes the reply.
    virtual int OnWarning(int code, const std::string& text);
    // A failure that ends the current operation, with its cause in plain words or the server's reply.
    // code: a reply code, kNoReply, kConnectFailure (one of the "Failed Server Connect: ..." texts),
    // kTlsFailure or kLoginFailure.
    virtual int OnError(int code, const std::string& text);
    // Every reply read completely. command: the line sent, CR LF included; null for the greeting. Login
    // answers arrive as kMaskedAnswer, never as sent.
    virtual void OnReply(const char* command, int code, const std::string& text);
    // After each 1024-byte chunk of a line longer than 1024 bytes (the message text); 0 abandons it.
    // data is the line (kMaskedAnswer for a login answer).
    virtual int OnSendProgress(const char* data, size_t sent, size_t total);

    // server: a host name or dotted IPv4 address, optionally followed by ":port". 1 when the greeting,
    // EHLO or HELO, TLS as Security asks and the login (when UserName is set) all succeeded, else 0
    // after reporting why.
    int Connect(const std::string& server);
    // 0 when the server accepted the message, else the code that ended it; -1 without any hook or
    // traffic when the sender, or every recipient but the blind ones, is missing, or an address cannot
    // go into a command (SmtpAddressProblem).
    int SendMessage(CSmtpMessage& message);
    // QUIT when connected, then closes the connection; harmless when not connected.
    void Disconnect();

    // The port when the server names none (host byte order); Security tls takes 465 instead.
    uint16_t Port() const { return m_port; }
    bool Secure() const;  // the conversation runs over TLS now

    int UseEhlo = 1;
    int ReplyTimeout = 30;  // seconds; bounds every reply, the connect, the TLS handshake and every send
    SmtpSecurity Security = SmtpSecurity::Auto;
    std::string CAFile;    // PEM certificates trusted instead of the system's; empty: the system's
    std::string UserName;  // empty: no login
    std::string Password;
    std::string LastReply;  // all lines of the last reply, the final line end removed
    int Connected = 0;      // EHLO or HELO accepted; disconnecting sends QUIT
    int Extended = 0;       // EHLO accepted
    // When set and true, every wait (name lookup, connect, handshake, send, reply) ends within 100 ms as
    // if it had timed out: another thread can stop a conversation that is in progress.
    const std::atomic<bool>* StopFlag = nullptr;

    static constexpr const char* kMaskedAnswer = "********\r\n";
    static constexpr int kNoReply = -1;
    static constexpr int kConnectFailure = -2;
    static constexpr int kTlsFailure = -3;
    static constexpr int kLoginFailure = -4;
    static constexpr size_t kTransferUnit = 1024;

    // The name EHLO gives: the first candidate that is a fully qualified host name, else the address
    // literal of the local end ("[192.0.2.1]"), since servers refuse a bare short name.
    static std::string ChooseHelloName(const std::vector<std::string>& candidates, const std::string& literal);
    // ChooseHelloName with this host's canonical name and its own name, looked up within timeoutMs.
    static std::string LocalHelloName(const std::string& literal, int timeoutMs = 5000,
                                      const std::atomic<bool>* stop = nullptr);

protected:
    // Sends the line (null: only reads, for the greeting) and reads one reply. Returns its code, or -1
    // when no complete reply with a code was read. secret: the line is masked towards the hooks.
    int Command(const std::string* line, bool secret = false);
    int Command(const std::string& line, bool secret = false) { return Command(&line, secret); }

    int Greet();
    int Hello();
    int SecureAsAsked();
    int BeginTls();
    int Login();
    int AuthLogin();
    int AuthPlain();
    int MailFrom(const std::string& address);
    int RcptTo(const std::string& address);
    int SendData(CSmtpMessage& message);
    int Quit();

    // Reports the reply that ended a step (refused: what was refused, put before the server's text), or
    // for -1 why no reply came. A -1 clears Connected: QUIT is pointless on a connection that stopped
    // answering. Returns the code.
    int ReportError(int code, const char* refused = nullptr);
    // Reports a failure of our own with its text; returns the code.
    int Fail(int code, const std::string& text);

private:
    void Drain();
    bool SendChunks(const std::string& line, bool secret);
    int ReadReply(const char* shownLine);
    void ReadExtensions();
    bool Offers(const std::string& mechanism) const;
    std::string NoReplyText() const;
    void CancelExchange();
    int TimeoutMs() const;

    uint16_t m_port = 25;
    std::unique_ptr<CMailSocket> m_socket;
    std::unique_ptr<CMailTransport> m_transport;
    std::string m_host;
    std::string m_helloName;
    // Set when the connection timed out, closed or failed: later commands fail at once instead of each
    // waiting out the reply time again. m_noReply says why.
    bool m_broken = false;
    std::string m_noReply;
    // What the last EHLO reply offered.
    bool m_offersStartTls = false;
    bool m_authListed = false;
    std::vector<std::string> m_mechanisms;
    bool m_loginTried = false;
};
