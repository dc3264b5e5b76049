// A blocking SMTP client (RFC 5321, AUTH LOGIN as in RFC 4954) over one plain TCP connection: greeting,
// EHLO or HELO, optional login, MAIL FROM, RCPT TO, DATA, QUIT. It reports through four overridable
// hooks and integer results, never exceptions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CSmtpMessage;

class CSmtpClient {
public:
    CSmtpClient();
    CSmtpClient(const CSmtpClient&) = delete;
    CSmtpClient& operator=(const CSmtpClient&) = delete;

    // Disconnects first. Only the base hooks run from here: call Disconnect yourself to see QUIT.
    virtual ~CSmtpClient();
    // A soft failure (a login step or a recipient refused). The result is passed back to the step.
    virtual int OnWarning(int code, const std::string& text);
    // A failure that ends the current operation. code: a reply code, kNoReply with the partial reply, or
    // kConnectFailure with one of the "Failed Server Connect: ..." texts.
    virtual int OnError(int code, const std::string& text);
    // Every reply read completely. command: the line sent, CR LF included; null for the greeting. The
    // answers to the login prompts arrive as kMaskedAnswer, never as sent.
    virtual void OnReply(const char* command, int code, const std::string& text);
    // After each 1024-byte chunk of a line longer than 1024 bytes (the message text); 0 abandons it.
    // data is the line (kMaskedAnswer for a login answer).
    virtual int OnSendProgress(const char* data, size_t sent, size_t total);

    // server: a host name or dotted IPv4 address, optionally followed by ":port". 1 when the greeting and
    // EHLO or HELO were accepted (a login that failed was reported and leaves the result 1), else 0.
    int Connect(const std::string& server);
    // 0 when the server accepted the message, else the code that ended it; -1 without any hook or
    // traffic when the sender, or every recipient but the blind ones, is missing, or an address holds a
    // line end.
    int SendMessage(CSmtpMessage& message);
    // QUIT when connected, then closes the socket; harmless when not connected.
    void Disconnect();

    uint16_t Port() const { return m_port; }  // host byte order

    int UseEhlo = 1;
    int ReplyTimeout = 30;  // seconds; bounds every reply, the connect and every send
    std::string UserName;   // empty: no login
    std::string Password;
    std::string LastReply;  // all lines of the last reply, the final line end removed
    int Connected = 0;      // EHLO or HELO accepted; disconnecting sends QUIT
    int Extended = 0;       // EHLO accepted
    // When set and true, every wait (name lookup, connect, send, reply) ends within 100 ms as if it had
    // timed out: another thread can stop a conversation that is in progress.
    const std::atomic<bool>* StopFlag = nullptr;

    static constexpr const char* kMaskedAnswer = "********\r\n";
    static constexpr int kNoReply = -1;
    static constexpr int kConnectFailure = -2;
    static constexpr size_t kTransferUnit = 1024;

protected:
    // Sends the line (null: only reads, for the greeting) and reads one reply. Returns its code, or -1
    // when no complete reply with a code was read. secret: the line is masked towards the hooks.
    int Command(const std::string* line, bool secret = false);
    int Command(const std::string& line, bool secret = false) { return Command(&line, secret); }

    int Greet();
    int AuthLogin();
    int MailFrom(const std::string& address);
    int RcptTo(const std::string& address);
    int SendData(CSmtpMessage& message);
    int Quit();

    // A -1 clears Connected: QUIT is pointless on a connection that stopped answering.
    int ReportError(int code);
    int ReportWarning(int code);

private:
    void Drain();
    bool SendChunks(const std::string& line, bool secret);
    bool SendBytes(const char* data, size_t length);
    int ReadReply(const char* shownLine);
    bool ConnectSocket(const void* address);
    int Wait(short events, uint64_t started);
    void CloseSocket();
    int TimeoutMs() const;

    uint16_t m_port = 25;
    int m_socket = -1;
    // Set when the connection timed out, closed or failed: later commands fail at once instead of each
    // waiting out the reply time again.
    bool m_broken = false;
};
