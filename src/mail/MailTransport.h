// The byte stream under an SMTP conversation: a TCP connection, and TLS over it once started (from the
// first byte as RFC 8314 has it, or after STARTTLS, RFC 3207). Every wait ends at the reply time or at
// a stop request, so no server can hold the caller longer.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One TCP connection with the caller's time limit and stop flag.
class CMailSocket {
public:
    // timeoutMs: the longest wait of one step; 0 waits not at all. stop: may be null.
    CMailSocket(int timeoutMs, const std::atomic<bool>* stop) : m_timeoutMs(timeoutMs), m_stop(stop) {}
    ~CMailSocket() { Close(); }
    CMailSocket(const CMailSocket&) = delete;
    CMailSocket& operator=(const CMailSocket&) = delete;

    // false with Why() saying what went wrong: "socket" when none could be made, else the reason the
    // connection failed ("Connection refused", "no answer within 30 s").
    bool Connect(const sockaddr_in& address);
    bool SocketFailed() const { return m_socketFailed; }
    const std::string& Why() const { return m_why; }
    // >0 ready for events, 0 out of time (counted from started) or stopped, <0 failed.
    int Wait(short events, uint64_t started) const;
    bool Stopped() const { return m_stop && m_stop->load(); }
    int TimeoutMs() const { return m_timeoutMs; }
    int Fd() const { return m_fd; }
    // The local end as an address literal, "[192.0.2.1]"; empty when unknown.
    std::string LocalLiteral() const;
    // Both directions shut, then closed; harmless when closed.
    void Close();

private:
    int m_timeoutMs;
    const std::atomic<bool>* m_stop;
    int m_fd = -1;
    bool m_socketFailed = false;
    std::string m_why;
};

// Reading and writing the conversation, in plain text or through TLS.
class CMailTransport {
public:
    enum class Failure { None, TimedOut, Stopped, Closed, System, Tls };

    virtual ~CMailTransport() = default;
    // Waits for bytes at most until the time limit after started; 0 when none came, with LastFailure set.
    virtual size_t Receive(char* data, size_t size, uint64_t started) = 0;
    // What has arrived already, without waiting; 0 when nothing has.
    virtual size_t ReceiveNow(char* data, size_t size) = 0;
    // All of it, or false with LastFailure set; each wait for room is bounded like a reply.
    virtual bool Send(const char* data, size_t size) = 0;
    // Ends the stream as its protocol asks, without waiting for the peer.
    virtual void Finish() {}
    virtual bool Secure() const = 0;

    Failure LastFailure() const { return m_failure; }
    // For System and Tls failures: what the system or the TLS library said.
    const std::string& FailureText() const { return m_failureText; }

protected:
    size_t Failed(Failure failure, std::string text = {}) {
        m_failure = failure;
        m_failureText = std::move(text);
        return 0;
    }
    // The failure a wait ended with: 0 is out of time or a stop request.
    size_t WaitFailed(const CMailSocket& socket, int waited);

    Failure m_failure = Failure::None;
    std::string m_failureText;
};

class CPlainTransport : public CMailTransport {
public:
    explicit CPlainTransport(CMailSocket& socket) : m_socket(socket) {}
    size_t Receive(char* data, size_t size, uint64_t started) override;
    size_t ReceiveNow(char* data, size_t size) override;
    bool Send(const char* data, size_t size) override;
    bool Secure() const override { return false; }

private:
    CMailSocket& m_socket;
};

// TLS over a connected socket: the server's chain is checked against caFile (a PEM file; empty: the
// system's store) and its name against host. Null with why set when the handshake or the check failed.
std::unique_ptr<CMailTransport> StartTls(CMailSocket& socket, const std::string& host, const std::string& caFile,
                                         std::string& why);
