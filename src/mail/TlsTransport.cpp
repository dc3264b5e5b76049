// TLS for the mail transport through OpenSSL (already in the process through libcurl): TLS 1.2 or
// later, SNI, the chain checked against the system's store or the user's CA file, and the server's name
// (RFC 6125) or address checked against its certificate.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "mail/MailTransport.h"
#include "platform/Clock.h"

namespace {

// Rounds up to whole seconds: 1500 ms gives "2 s" and 30000 gives "30 s".
std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// OpenSSL's socket writes would raise SIGPIPE on a closed connection: this BIO sends with MSG_NOSIGNAL
// and otherwise behaves as the library's own socket BIO.
int NoSignalWrite(BIO* bio, const char* data, int size) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    // Retry flags are cleared first, so only a would-block or interrupted send makes SSL_get_error
    // report WANT_WRITE. Any other failure returns -1 with errno set. On a closed peer that errno
    // is EPIPE, which Retry treats as a closed connection.
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int NoSignalRead(BIO* bio, char* data, int size) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    BIO_clear_retry_flags(bio);
    // A return of 0 (orderly close) and errors pass straight back to the library. Only would-block
    // and EINTR are turned into a WANT_READ retry.
    ssize_t n = ::recv(fd, data, static_cast<size_t>(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

int NoSignalPuts(BIO* bio, const char* text) { return NoSignalWrite(bio, text, static_cast<int>(std::strlen(text))); }

// Built once, on the first call, by the static initializer. Control, create and destroy are
// borrowed from the library's socket BIO, so BIO_set_fd, BIO_get_fd and BIO_NOCLOSE behave as
// usual. It is null when BIO_meth_new fails, which StartTls checks.
BIO_METHOD* NoSignalSocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "mail socket");
        if (!m) return m;
        const BIO_METHOD* socket = BIO_s_socket();
        BIO_meth_set_write(m, NoSignalWrite);
        BIO_meth_set_read(m, NoSignalRead);
        BIO_meth_set_puts(m, NoSignalPuts);
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socket));
        BIO_meth_set_create(m, BIO_meth_get_create(socket));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(socket));
        return m;
    }();
    return method;
}

std::string LibraryError() {
    // Takes the newest queued error and then empties the queue, so a later SSL_get_error is not
    // misled by entries left over from this failure.
    unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason ? reason : "protocol error";
}

// The reasons a user can act on, in plain words; the library's own text for the rest.
std::string CertificateProblem(long result) {
    switch (result) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "unknown issuer";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "not yet valid";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "name mismatch";
        default:
            return X509_verify_cert_error_string(result);
    }
}

// The user's CA file must exist and hold at least one certificate: a file that does not is never taken
// as "trust the system instead".
bool LoadCaFile(SSL_CTX* ctx, const std::string& caFile, std::string& why) {
    struct stat st {};
    if (::stat(caFile.c_str(), &st) != 0) {
        why = "CAFile " + caFile + " cannot be used: " + (errno == ENOENT ? "it does not exist" : std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "CAFile " + caFile + " cannot be used: it is not a file";
        return false;
    }
    if (!std::ifstream(caFile).good()) {
        why = "CAFile " + caFile + " cannot be used: it cannot be read";
        return false;
    }
    // The context's store holds only what this file loaded, so an empty store after loading means
    // the file held nothing usable. The earlier checks each give a more specific reason first.
    if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1 ||
        sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx))) == 0) {
        ERR_clear_error();
        why = "CAFile " + caFile + " cannot be used: it holds no certificate";
        return false;
    }
    return true;
}

bool IsAddressLiteral(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Deleters that let unique_ptr free the OpenSSL objects.
struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Wraps one SSL object on a socket it borrows and never closes, so the socket must outlive it.
// m_ctx is declared before m_ssl, so the SSL object is freed before its context.
class CTlsTransport : public CMailTransport {
public:
    CTlsTransport(CMailSocket& socket, std::unique_ptr<SSL_CTX, CtxFree> ctx, std::unique_ptr<SSL, SslFree> ssl)
        : m_socket(socket), m_ctx(std::move(ctx)), m_ssl(std::move(ssl)) {}

    // Blocks until decrypted bytes arrive or Retry gives up; 0 means a failure was recorded.
    // started comes from the caller so that one reply's wait is measured from when the reply was
    // awaited.
    size_t Receive(char* data, size_t size, uint64_t started) override {
        for (;;) {
            size_t n = 0;
            int rc = SSL_read_ex(m_ssl.get(), data, size, &n);
            if (rc == 1) return n;
            if (!Retry(rc, started)) return 0;
        }
    }

    size_t ReceiveNow(char* data, size_t size) override {
        // Reads only when bytes are already decrypted or the socket is readable right now, so this
        // does not wait. Failures are cleared and reported as 0, leaving nothing recorded.
        if (SSL_pending(m_ssl.get()) == 0) {
            pollfd p{m_socket.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return 0;
        }
        size_t n = 0;
        if (SSL_read_ex(m_ssl.get(), data, size, &n) == 1) return n;
        ERR_clear_error();
        return 0;
    }

    bool Send(const char* data, size_t size) override {
        uint64_t started = TickCount();
        while (size > 0) {
            size_t n = 0;
            // Partial writes are enabled, so n may be less than size. The clock restarts after
            // each piece, so the timeout bounds each stall rather than the whole send.
            int rc = SSL_write_ex(m_ssl.get(), data, size, &n);
            if (rc == 1) {
                data += n;
                size -= n;
                started = TickCount();
                continue;
            }
            if (!Retry(rc, started)) return false;
        }
        return true;
    }

    // A close_notify, sent once; the peer's is not waited for.
    void Finish() override {
        // Sends close_notify only when no failure was recorded, so nothing is written to a
        // connection already known to be broken.
        if (m_failure == Failure::None) SSL_shutdown(m_ssl.get());
        ERR_clear_error();
    }

    bool Secure() const override { return true; }

    // After a call that did not complete: waits for what the library needs, or records why it cannot go on.
    bool Retry(int rc, uint64_t started) {
        int error = SSL_get_error(m_ssl.get(), rc);
        // The library needs the socket readable or writable first, so this waits on that
        // direction. A timeout or a stop is recorded through WaitFailed.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            int ready = m_socket.Wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, started);
            if (ready > 0) return true;
            WaitFailed(m_socket, ready);
            return false;
        }
        // The peer's close_notify, or an end of stream or reset with an empty error queue, counts
        // as a closed connection rather than a TLS error.
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 &&
                                               (errno == 0 || errno == EPIPE || errno == ECONNRESET))) {
            ERR_clear_error();
            Failed(Failure::Closed);
            return false;
        }
        if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            Failed(Failure::System, std::strerror(errno));
        else
            Failed(Failure::Tls, LibraryError());
        return false;
    }

    SSL* Ssl() { return m_ssl.get(); }

private:
    CMailSocket& m_socket;
    std::unique_ptr<SSL_CTX, CtxFree> m_ctx;
    std::unique_ptr<SSL, SslFree> m_ssl;
};

}  // namespace

std::unique_ptr<CMailTransport> StartTls(CMailSocket& socket, const std::string& host, const std::string& caFile,
                                         std::string& why) {
    // Stale errors are cleared so that the reasons reported below come from this setup.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        why = "TLS cannot be set up: " + LibraryError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // With SSL_VERIFY_PEER and no callback, a chain or name that fails verification aborts the
    // handshake, and the loop below reads the reason back.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Partial writes serve the piecewise loop in Send.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (caFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
            why = "TLS cannot be set up: the system's certificates cannot be read";
            ERR_clear_error();
            return nullptr;
        }
    } else if (!LoadCaFile(ctx.get(), caFile, why)) {
        return nullptr;
    }

    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    BIO* bio = NoSignalSocketMethod() ? BIO_new(NoSignalSocketMethod()) : nullptr;
    if (!ssl || !bio) {
        if (bio) BIO_free(bio);
        why = "TLS cannot be set up: " + LibraryError();
        return nullptr;
    }
    // The BIO serves both directions. BIO_NOCLOSE leaves the descriptor to the socket, so
    // finishing TLS does not close the connection.
    BIO_set_fd(bio, socket.Fd(), BIO_NOCLOSE);
    SSL_set_bio(ssl.get(), bio, bio);
    // An address literal is checked against the certificate's IP entries and sends no SNI, which
    // carries only host names. A host name is sent as SNI and also set as the name to verify.
    bool named = IsAddressLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1
                                        : SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1 &&
                                              SSL_set1_host(ssl.get(), host.c_str()) == 1;
    if (!named) {
        why = "TLS cannot be set up for " + host + ": " + LibraryError();
        return nullptr;
    }
    // A wildcard must be a whole leftmost label: "*.example.org" may match, while patterns such as
    // "m*.example.org" are refused.
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

    auto tls = std::make_unique<CTlsTransport>(socket, std::move(ctx), std::move(ssl));
    // started is taken once, before the loop, so every wait in the handshake is measured from the
    // same start.
    uint64_t started = TickCount();
    for (;;) {
        int rc = SSL_connect(tls->Ssl());
        if (rc == 1) return tls;
        // Checked before Retry so that a refused certificate is reported with its reason instead
        // of the library's generic handshake error. Until a certificate has arrived, the result
        // stays X509_V_OK.
        long verified = SSL_get_verify_result(tls->Ssl());
        if (verified != X509_V_OK) {
            ERR_clear_error();
            why = "Certificate of " + host + " not accepted: " + CertificateProblem(verified);
            return nullptr;
        }
        if (tls->Retry(rc, started)) continue;
        std::string reason;
        switch (tls->LastFailure()) {
            case CMailTransport::Failure::TimedOut:
                reason = "no answer within " + Seconds(socket.TimeoutMs());
                break;
            case CMailTransport::Failure::Stopped:
                reason = "stopped";
                break;
            case CMailTransport::Failure::Closed:
                reason = "the server closed the connection";
                break;
            default:
                // What the library says when the other side sends plain text instead of TLS records.
                reason = tls->FailureText();
                // These are the reasons the library gives when the other side sends plain text
                // instead of TLS records, for instance when TLS is used on a STARTTLS port.
                if (reason == "wrong version number" || reason == "packet length too long" ||
                    reason == "unknown protocol" || reason == "record layer failure")
                    reason = "the server does not speak TLS here";
        }
        why = "TLS handshake with " + host + " failed: " + reason;
        return nullptr;
    }
}
