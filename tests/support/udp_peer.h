// A plain UDP socket for tests that speak raw datagrams: a fake server, a hand-made
// client, a stranger. It binds an IPv4 address of the loopback net (127.0.0.1 unless
// told otherwise) and a port (0: one the system picks); every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class UdpPeer {
public:
    using Bytes = std::vector<uint8_t>;

    explicit UdpPeer(uint16_t port = 0, const std::string& address = "127.0.0.1") : address_(address) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = at(address_, port);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~UdpPeer() { close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    static sockaddr_in at(const std::string& address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        return a;
    }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    // "A.B.C.D:PORT", as the server's log names a peer.
    std::string name() const { return address_ + ":" + std::to_string(port_); }

    // Sends b to 127.0.0.1:port; true when the whole datagram went out.
    bool sendTo(uint16_t port, const Bytes& b) {
        sockaddr_in to = at("127.0.0.1", port);
        return sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(b.size());
    }
    // The next datagram within timeoutMs, with the sender's port.
    std::optional<Bytes> receive(int timeoutMs, uint16_t* fromPort = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        Bytes b(2048);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::nullopt;
        b.resize(static_cast<size_t>(n));
        if (fromPort) *fromPort = ntohs(from.sin_port);
        return b;
    }
    // The next datagram whose kind byte (the fourth) is kind, within timeoutMs;
    // others (keep-alives) are skipped.
    std::optional<Bytes> receiveKind(uint8_t kind, int timeoutMs, uint16_t* fromPort = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            const int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
            auto b = receive(left, fromPort);
            if (b && b->size() >= 4 && (*b)[3] == kind) return b;
        }
        return std::nullopt;
    }

private:
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

}  // namespace test_support
