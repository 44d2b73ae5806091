// The bare receive loop that the client's receive thread is measured against: a
// plain UDP socket on 127.0.0.1, a blocking recvfrom with the client's receive
// wait (60 ms), a count. It takes the transport's DATA datagrams (the text behind
// the 16-byte session header, docs/protocol.md) and checks nothing else.
//
// With --log it also logs the two lines the client's receive thread logs for
// each message ("Data ..." and "Write ... to slot N"), put into the log with one
// call, as the client logs: stdout with a 64 kB buffer, written out when the
// wait comes back empty ("Data (null)") or when the last write is 16 ms old.
// So it pays the client's log for the same feed with the same number of writes.
//
//   udp_sink [--log] [--idle-seconds S]
//
// stdout: "port N" first (the port it bound), then with --log the lines.
// It ends on an empty datagram, or after S seconds (default 30) without any,
// and then reports on stderr: "received COUNT".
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

constexpr int kReceiveWaitMs = 60;  // the client's wait in recv_data
constexpr auto kFlushAfter = std::chrono::milliseconds(16);
constexpr int kHeaderSize = 16;  // the session header before a DATA text
constexpr int kTextLengthOffset = 14;

int readType(const char* field) { return field ? std::atoi(field) : 0; }

}  // namespace

int main(int argc, char** argv) {
    bool log = false;
    double idleSeconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) {
            log = true;
        } else if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) {
            idleSeconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "udp_sink: unknown argument '%s'\nusage: udp_sink [--log] [--idle-seconds S]\n",
                         argv[i]);
            return 2;
        }
    }
    if (!(idleSeconds > 0) || idleSeconds > 600) {
        std::fprintf(stderr, "udp_sink: --idle-seconds takes a number of seconds from 0 to 600\n");
        return 2;
    }
    static char logBuffer[1 << 16];  // as the client logs
    std::setvbuf(stdout, logBuffer, _IOFBF, sizeof logBuffer);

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
    timeval wait{0, kReceiveWaitMs * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    static char buffer[2048];
    static char lines[2 * sizeof buffer + 64];
    unsigned long count = 0;
    Clock::time_point last = Clock::now(), flushedAt = last;
    for (;;) {
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer - 1, 0, nullptr, nullptr);
        const Clock::time_point now = Clock::now();
        if (n == 0) break;  // the end
        if (n > 0) {
            ++count;
            last = now;
            if (!log) continue;
            char* text = buffer + kHeaderSize;
            size_t textLength = n > kHeaderSize ? static_cast<size_t>(n - kHeaderSize) : 0;
            if (n >= kHeaderSize) {
                const size_t stated = static_cast<size_t>((static_cast<unsigned char>(buffer[kTextLengthOffset]) << 8) |
                                                          static_cast<unsigned char>(buffer[kTextLengthOffset + 1]));
                if (stated < textLength) textLength = stated;
            } else {
                text = buffer;
            }
            text[textLength] = '\0';
            int used = std::snprintf(lines, sizeof lines, "Data %s\n", text);
            char* cursor = text;
            const int type = readType(strsep(&cursor, ","));
            if (type >= 1 && type <= 3 && used > 0 && static_cast<size_t>(used) < sizeof lines) {
                std::snprintf(lines + used, sizeof lines - static_cast<size_t>(used), "Write %s to slot %d\n",
                              cursor ? cursor : "(null)", type);
            }
            std::fputs(lines, stdout);
            if (now - flushedAt >= kFlushAfter) {
                std::fflush(stdout);
                flushedAt = now;
            }
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (log) {
                std::fputs("Data (null)\n", stdout);
                std::fflush(stdout);
                flushedAt = now;
            }
            if (now - last > std::chrono::duration<double>(idleSeconds)) break;
        } else if (errno != EINTR) {
            std::fprintf(stderr, "udp_sink: recvfrom: %s\n", std::strerror(errno));
            break;
        }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "received %lu\n", count);
    close(fd);
    return 0;
}
