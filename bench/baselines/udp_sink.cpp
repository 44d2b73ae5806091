// The bare receive loop that the client's receive thread is measured against: a
// plain UDP socket on 127.0.0.1, blocking recvfrom, a count. With --log it also
// prints the two lines the client's receive thread prints for each message
// ("Data ..." and "Write ... to slot N"), line-buffered, to show what the
// logging alone costs; with --log-null it prints them to /dev/null instead, which
// leaves out the reader at the other end of the pipe.
//
//   udp_sink [--log | --log-null] [--seconds S]
//
// stdout: "port N" first (the port it bound), then with --log the per-message
// lines. stderr, at the end: "received COUNT in MICROSECONDS us" (from the first
// datagram to the last). It stops 500 ms after the last datagram, or S + 2 seconds (default
// S = 5) after the first, or 10 s after start when nothing comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

int readType(const char* field) { return field ? std::atoi(field) : 0; }

}  // namespace

int main(int argc, char** argv) {
    bool log = false;
    bool toNull = false;
    double seconds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) {
            log = true;
        } else if (std::strcmp(argv[i], "--log-null") == 0) {
            log = true;
            toNull = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "udp_sink: unknown argument '%s'\nusage: udp_sink [--log | --log-null] [--seconds S]\n", argv[i]);
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 600) {
        std::fprintf(stderr, "udp_sink: --seconds takes a number of seconds from 0 to 600\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // as the client logs

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::fprintf(stderr, "udp_sink: socket: %s\n", std::strerror(errno));
        return 1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "udp_sink: bind 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    timeval tick{0, 100 * 1000};  // wake every 100 ms to check the time limits
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    std::printf("port %d\n", ntohs(address.sin_port));
    if (toNull && !std::freopen("/dev/null", "w", stdout)) {
        std::fprintf(stderr, "udp_sink: cannot open /dev/null: %s\n", std::strerror(errno));
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    static char buffer[2048];
    unsigned long count = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point first{}, last{};
    for (;;) {
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer - 1, 0, nullptr, nullptr);
        const Clock::time_point now = Clock::now();
        if (n >= 0) {
            if (count++ == 0) first = now;
            last = now;
            if (log) {
                buffer[n] = '\0';
                std::printf("Data %s\n", buffer);
                char* cursor = buffer;
                const int type = readType(strsep(&cursor, ","));
                if (type >= 1 && type <= 3) std::printf("Write %s to slot %d\n", cursor ? cursor : "(null)", type);
            }
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            std::fprintf(stderr, "udp_sink: recvfrom: %s\n", std::strerror(errno));
            break;
        }
        if (count == 0) {
            if (now - start > std::chrono::seconds(10)) break;
        } else if (now - last > std::chrono::milliseconds(500) ||
                   now - first > std::chrono::duration<double>(seconds + 2)) {
            break;
        }
    }
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(last - first).count();
    std::fprintf(stderr, "received %lu in %lld us\n", count, static_cast<long long>(span));
    close(fd);
    return 0;
}
