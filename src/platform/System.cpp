#include "System.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

std::string ExecutableFolder() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string path(buf.data(), static_cast<size_t>(n));
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string HostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name(buf);
    if (name.size() > 63) name.resize(63);
    return name;
}

bool HasIPv6Route() {
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;  // no IPv6 in this kernel at all
    // Connecting a datagram socket only looks the route up; any global address will do.
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(53);
    ::inet_pton(AF_INET6, "2001:db8::1", &target.sin6_addr);
    bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    ::close(fd);
    return routed;
}
