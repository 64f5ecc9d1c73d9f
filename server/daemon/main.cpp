#include "Paths.h"
#include "UniqueFd.h"
#include "daemon/Daemon.h"

#include <sys/resource.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Blocks SIGTERM and SIGINT in this thread, and so in every thread started after, and returns a
// descriptor that becomes readable when one of them arrives.
kp::UniqueFd stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (const int error = pthread_sigmask(SIG_BLOCK, &stops, nullptr); error != 0) {
        errno = error;
        return {};
    }
    return kp::UniqueFd(::signalfd(-1, &stops, SFD_CLOEXEC));
}

void waitForStop(int signals) {
    signalfd_siginfo info{};
    while (::read(signals, &info, sizeof info) < 0 && errno == EINTR) {
    }
}

} // namespace

// KestrelpointSrv: no options. Runs until SIGTERM (systemd's stop) or SIGINT, then stops the
// receiver, stores and announces what it holds, gives queued mail a few seconds, and exits 0.
int main() {
    // A peer that closes early must fail a write, not end the server; so must a store file over
    // the file size limit, which is then reported like any failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Each TCP or TLS connection holds a descriptor: the soft limit (1024 under systemd) would end
    // the connection limit's default of 1000 early. The hard limit is what the system allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
            std::fprintf(stderr, "Failed to raise the open file limit to %llu: %s; ignoring\n",
                         static_cast<unsigned long long>(files.rlim_max), std::strerror(errno));
        }
    }
    const kp::UniqueFd signals = stopSignals();
    if (!signals) {
        std::fprintf(stderr, "Failed to watch for SIGTERM and SIGINT: %s\n", std::strerror(errno));
        return 1;
    }
    try {
        kp::Daemon daemon(kp::Daemon::Options{.dataDirectory = kp::paths::dataDirectory()});
        daemon.start();
        waitForStop(signals.get());
        sd_notify(0, "STOPPING=1");
        daemon.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to run the server: %s\n", e.what());
        return 1;
    }
    return 0;
}
