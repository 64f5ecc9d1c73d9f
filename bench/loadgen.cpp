// Load generator and reference receiver for the throughput benchmarks (loopback only).
//   loadgen send <port> <count> <rate/s, 0 = full speed> <size> [first-seq]
//   loadgen stream <port> <count> <rate/s, 0 = full speed> <size> <connections> [tls]
//                                   the same messages as LF-terminated frames over TCP (or TLS),
//                                   one thread per connection, each sending its share at its share
//                                   of the rate
//   loadgen bare <port> <count>     bare recvmmsg counting loop with a 64 MiB buffer (at nice -10,
//                                   like the server's receiver); prints "ready",
//                                   exits when <count> datagrams arrived (or 30 s without any)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sends count UDP datagrams to the loopback port in batches of up to 32 through sendmmsg. Each
// datagram is a syslog-style header whose sequence number runs from first, padded with 'x' up to
// size bytes; a size below the header length leaves the bare header, never cut. It returns 0 when
// all were sent, 1 on a socket or send error.
int send(unsigned port, long count, double rate, std::size_t size, long first) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // Connecting the datagram socket fixes its peer, so the message headers below carry no
    // address; a failure of either call is reported as "socket".
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("socket");
        return 1;
    }
    // 4 MiB is only requested: the result is not checked and the kernel may grant less.
    int sndbuf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    constexpr int kBatch = 32;
    std::vector<std::string> texts(kBatch);
    std::vector<iovec> iov(kBatch);
    std::vector<mmsghdr> msgs(kBatch);
    const double start = now();
    long sent = 0;
    while (sent < count) {
        // The last batch may be short: count 100 gives batches of 32, 32, 32 and 4.
        const int n = static_cast<int>(std::min<long>(kBatch, count - sent));
        // The due time is that of the batch's first message, e.g. rate 10000 and 320 sent gives 32
        // ms after start; the whole batch then goes out at once, so pacing is per batch of 32.
        if (rate > 0) {
            // Paced: never ahead of the schedule; sleeps in short steps, spins the last bit.
            const double due = start + static_cast<double>(sent) / rate;
            for (double t = now(); t < due; t = now()) {
                // Sleeping only while more than 200 µs remain keeps a 100 µs sleep that runs long
                // from passing the due time.
                if (due - t > 200e-6) {
                    usleep(100);
                }
            }
        }
        for (int i = 0; i < n; ++i) {
            char head[96];
            // The sequence is zero-padded to ten digits, so the header length stays the same for
            // any number below 10^10.
            std::snprintf(head, sizeof head, "<13>Dec  7 12:34:56 benchhost app: seq %010ld ",
                          first + sent + i);
            std::string& t = texts[static_cast<std::size_t>(i)];
            t.assign(head);
            if (t.size() < size) {
                t.append(size - t.size(), 'x');
            }
            // Each iovec points into texts[i], which is rebuilt only after the previous batch has
            // been fully sent.
            iov[static_cast<std::size_t>(i)] = {t.data(), t.size()};
            // Zeroing the header leaves no name and no control data, as the connected socket needs
            // none.
            msgs[static_cast<std::size_t>(i)] = {};
            msgs[static_cast<std::size_t>(i)].msg_hdr.msg_iov = &iov[static_cast<std::size_t>(i)];
            msgs[static_cast<std::size_t>(i)].msg_hdr.msg_iovlen = 1;
        }
        int done = 0;
        while (done < n) {
            // sendmmsg may take fewer messages than offered; the loop resumes from the first one
            // not yet sent.
            const int r = sendmmsg(fd, msgs.data() + done, static_cast<unsigned>(n - done), 0);
            if (r < 0) {
                // These errors are retried at once, without waiting. ECONNREFUSED shows up on a
                // connected UDP socket after an earlier datagram found no listener, so sending
                // goes on while no receiver is up yet.
                if (errno == ENOBUFS || errno == EAGAIN || errno == ECONNREFUSED || errno == EINTR) {
                    continue;
                }
                std::perror("sendmmsg");
                return 1;
            }
            done += r;
        }
        sent += n;
    }
    const double elapsed = now() - start;
    std::printf("sent %ld in %.3f s (%.0f/s)\n", sent, elapsed, static_cast<double>(sent) / elapsed);
    close(fd);
    return 0;
}

// Counts datagrams on the port, with nothing else done per datagram, to give the receiving
// baseline. It returns 0 once count have arrived, 2 when 30 s pass without any or poll fails
// first.
int bare(unsigned port, long count) {
    // Raising priority needs privilege; the result is not checked, so without it the loop runs at
    // normal priority.
    setpriority(PRIO_PROCESS, 0, -10); // the same standing as the server's receiver thread
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 64 << 20;
    // SO_RCVBUFFORCE may exceed the system maximum but needs privilege; SO_RCVBUF is the fallback
    // and is capped by the kernel.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::perror("bind");
        return 1;
    }
    // Flushed at once so a process reading the pipe knows the socket is bound before it starts
    // sending.
    std::printf("ready\n");
    std::fflush(stdout);
    constexpr unsigned kBatch = 256;
    // The static buffers keep 256 KiB off the stack; a datagram longer than 1024 bytes is
    // truncated but still counted.
    static char buffers[kBatch][1024];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    for (unsigned i = 0; i < kBatch; ++i) {
        iov[i] = {buffers[i], sizeof buffers[i]};
    }
    long received = 0;
    while (received < count) {
        // The headers are set again each round because recvmmsg writes into them.
        for (unsigned i = 0; i < kBatch; ++i) {
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        pollfd p{fd, POLLIN, 0};
        // A 30 s wait with nothing readable, or a poll error, ends the count early.
        if (poll(&p, 1, 30000) <= 0) {
            break;
        }
        // poll reported data, so the non-blocking call takes whatever is queued, up to 256; an
        // error adds nothing and the loop polls again.
        const int r = recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (r > 0) {
            received += r;
        }
    }
    std::printf("received %ld\n", received);
    return received >= count ? 0 : 2;
}

// One connection's share of a stream run: false when the connection or a write failed.
bool streamShare(unsigned port, long count, double rate, std::size_t size, long first, SSL_CTX* tls) {
    // Frames are built and paced as in send, but each batch of up to 32 is joined into one buffer
    // followed by newlines and written with as many writes as the stream needs.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        return false;
    }
    // ssl stays null for plain TCP; the deleter frees it on every return.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(tls != nullptr ? SSL_new(tls) : nullptr, &SSL_free);
    if (tls != nullptr && (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_connect(ssl.get()) != 1)) {
        std::fprintf(stderr, "TLS handshake failed\n");
        close(fd);
        return false;
    }
    constexpr long kBatch = 32;
    std::string chunk;
    const double start = now();
    long sent = 0;
    bool ok = true;
    while (ok && sent < count) {
        const long n = std::min<long>(kBatch, count - sent);
        if (rate > 0) {
            const double due = start + static_cast<double>(sent) / rate;
            for (double t = now(); t < due; t = now()) {
                if (due - t > 200e-6) {
                    usleep(100);
                }
            }
        }
        chunk.clear();
        for (long i = 0; i < n; ++i) {
            char head[96];
            std::snprintf(head, sizeof head, "<13>Dec  7 12:34:56 benchhost app: seq %010ld ",
                          first + sent + i);
            const std::size_t at = chunk.size();
            chunk += head;
            // Padding is measured from the frame's own start, so each frame is the larger of
            // header and size, plus one byte for the newline.
            if (chunk.size() - at < size) {
                chunk.append(size - (chunk.size() - at), 'x');
            }
            chunk += '\n';
        }
        std::size_t done = 0;
        while (done < chunk.size()) {
            const long r =
                ssl ? SSL_write(ssl.get(), chunk.data() + done, static_cast<int>(chunk.size() - done))
                    : write(fd, chunk.data() + done, chunk.size() - done);
            if (r <= 0) {
                // Only a plain write interrupted by a signal is retried; any SSL_write result of
                // zero or below ends the share.
                if (!ssl && errno == EINTR) {
                    continue;
                }
                std::perror("write");
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(r);
        }
        sent += n;
    }
    // Sends the TLS close notification once, without waiting for the peer's reply.
    if (ssl) {
        SSL_shutdown(ssl.get());
    }
    close(fd);
    return ok;
}

int stream(unsigned port, long count, double rate, std::size_t size, int connections, bool tls) {
    // One client context serves every connection thread; it is null for plain TCP.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        tls ? SSL_CTX_new(TLS_client_method()) : nullptr, &SSL_CTX_free);
    std::vector<std::thread> threads;
    // char rather than bool, so each thread writes its own byte instead of sharing bits of a
    // packed vector<bool>.
    std::vector<char> ok(static_cast<std::size_t>(connections), 0);
    const double start = now();
    for (int c = 0; c < connections; ++c) {
        // Splits count so that the first count % connections shares get one extra: count 10 over 3
        // gives shares 4, 3, 3 starting at sequences 0, 4, 7.
        const long share = count / connections + (c < count % connections ? 1 : 0);
        const long first = c * (count / connections) + std::min<long>(c, count % connections);
        // Captures by reference things that outlive the threads, because every thread is joined
        // before stream returns.
        threads.emplace_back([&, c, share, first] {
            ok[static_cast<std::size_t>(c)] =
                streamShare(port, share, rate / connections, size, first, context.get()) ? 1 : 0;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const double elapsed = now() - start;
    // Prints the requested count, which includes shares that failed.
    std::printf("sent %ld in %.3f s (%.0f/s) over %d %s connections\n", count, elapsed,
                static_cast<double>(count) / elapsed, connections, tls ? "TLS" : "TCP");
    return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; }) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // atoi and atol read text that is not a number as 0; a rate of 0 means full speed.
    if (argc >= 7 && std::strcmp(argv[1], "stream") == 0) {
        return stream(static_cast<unsigned>(std::atoi(argv[2])), std::atol(argv[3]), std::atof(argv[4]),
                      static_cast<std::size_t>(std::atol(argv[5])), std::atoi(argv[6]),
                      argc > 7 && std::strcmp(argv[7], "tls") == 0);
    }
    if (argc >= 6 && std::strcmp(argv[1], "send") == 0) {
        return send(static_cast<unsigned>(std::atoi(argv[2])), std::atol(argv[3]), std::atof(argv[4]),
                    static_cast<std::size_t>(std::atol(argv[5])), argc > 6 ? std::atol(argv[6]) : 0);
    }
    if (argc == 4 && std::strcmp(argv[1], "bare") == 0) {
        return bare(static_cast<unsigned>(std::atoi(argv[2])), std::atol(argv[3]));
    }
    std::fprintf(
        stderr,
        "usage: loadgen send <port> <count> <rate> <size> [first] | bare <port> <count> | stream <port> "
        "<count> <rate> <size> <connections> [tls]\n");
    // 64 is the conventional exit code for a usage error.
    return 64;
}
