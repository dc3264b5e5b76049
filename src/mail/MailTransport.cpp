/*
 * Opens a non-blocking TCP connection and moves plain-text bytes over it, with every bounded wait
 * going through CMailSocket::Wait. Wait polls in slices of at most 100 ms, so a stop request is
 * noticed between slices and the whole wait stays within the socket's timeout. Receive and Send
 * turn wait results and errno into a Failure stored on the transport. Fd is only valid after
 * Connect succeeds.
 */
#include "mail/MailTransport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Clock.h"

namespace {

// How often a wait looks at the stop flag.
constexpr int kStopCheckMs = 100;

// Rounds up to whole seconds: 1500 ms gives "2 s", 30000 gives "30 s".
std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

}  // namespace

bool CMailSocket::Connect(const sockaddr_in& address) {
    // Dropping any earlier descriptor and failure text means Why only ever describes this attempt.
    Close();
    m_socketFailed = false;
    m_why.clear();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        m_socketFailed = true;
        m_why = std::strerror(errno);
        return false;
    }
    bool ok = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // A non-blocking connect reports EINPROGRESS, signals completion by becoming writable, and
    // leaves its real outcome in SO_ERROR.
    if (!ok && errno == EINPROGRESS) {
        int ready = Wait(POLLOUT, TickCount());
        int error = 0;
        socklen_t len = sizeof error;
        if (ready == 0)
            m_why = Stopped() ? "stopped" : "no answer within " + Seconds(m_timeoutMs);
        else if (ready < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            m_why = std::strerror(errno);
        else if (error != 0)
            m_why = std::strerror(error);
        else
            ok = true;
    } else if (!ok) {
        m_why = std::strerror(errno);
    }
    // A failed attempt leaves Fd at -1.
    if (!ok) Close();
    return ok;
}

int CMailSocket::Wait(short events, uint64_t started) const {
    for (;;) {
        // Time is counted from started rather than from this call, so repeated waits within one
        // step share one budget: with a 30000 ms limit and started 29950 ms ago, only 50 ms
        // remain.
        int left = m_timeoutMs - static_cast<int>(TickCount() - started);
        // Out of time and stopped both return 0; callers tell them apart with Stopped().
        if (left <= 0 || Stopped()) return 0;
        pollfd p{m_fd, events, 0};
        int ready = ::poll(&p, 1, std::min(left, kStopCheckMs));
        // An interrupted poll retries against the same deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) return ready;
    }
}

std::string CMailSocket::LocalLiteral() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return {};
    return std::string("[") + text + "]";
}

void CMailSocket::Close() {
    if (m_fd < 0) return;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
}

size_t CMailTransport::WaitFailed(const CMailSocket& socket, int waited) {
    if (waited < 0) return Failed(Failure::System, std::strerror(errno));
    return Failed(socket.Stopped() ? Failure::Stopped : Failure::TimedOut);
}

size_t CPlainTransport::Receive(char* data, size_t size, uint64_t started) {
    for (;;) {
        int ready = m_socket.Wait(POLLIN, started);
        if (ready <= 0) return WaitFailed(m_socket, ready);
        // Readiness does not guarantee data; EAGAIN loops back to Wait with the unchanged started.
        ssize_t n = ::recv(m_socket.Fd(), data, size, 0);
        if (n > 0) return static_cast<size_t>(n);
        // A return of 0 from recv is the peer's orderly close.
        if (n == 0) return Failed(Failure::Closed);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return Failed(Failure::System, std::strerror(errno));
    }
}

size_t CPlainTransport::ReceiveNow(char* data, size_t size) {
    pollfd p{m_socket.Fd(), POLLIN, 0};
    // The zero timeout never blocks; a close or an error also reads as 0, meaning nothing now.
    if (::poll(&p, 1, 0) <= 0) return 0;
    ssize_t n = ::recv(m_socket.Fd(), data, size, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The socket is non-blocking: a peer that stops reading makes the send wait at most the reply time
// from its last progress.
bool CPlainTransport::Send(const char* data, size_t size) {
    uint64_t started = TickCount();
    while (size > 0) {
        // MSG_NOSIGNAL turns writing to a vanished peer into EPIPE instead of a SIGPIPE.
        ssize_t n = ::send(m_socket.Fd(), data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            started = TickCount();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = m_socket.Wait(POLLOUT, started);
            if (ready > 0) continue;
            // Called only to record LastFailure; its return value is not needed.
            WaitFailed(m_socket, ready);
            return false;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            Failed(Failure::Closed);
        else
            Failed(Failure::System, std::strerror(errno));
        return false;
    }
    return true;
}
