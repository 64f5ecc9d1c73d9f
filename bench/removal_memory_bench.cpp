// Memory of one removal pass over one large day file: writes a day file of the given size (half of
// its events old enough to go, half young), runs one pass over it and prints the peak resident
// size of the process before and after the pass (getrusage), next to the size of the file. The
// file is written through a small buffer, so what the peak gains during the pass is the pass's own.
//
//   kp_removal_memory_bench [MiB (default 114)]

#include "StoreFormat.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsHolder.h"
#include "maintenance/RemovalThread.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class CountingNotifier final : public kp::StoreNotifier {
public:
    void post(std::vector<kp::StoreChange> batch) override { notifications += batch.size(); }
    std::atomic<std::size_t> notifications{0};
};

double peakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024; // kB on Linux
}

} // namespace

int main(int argc, char** argv) {
    const long mebibytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 114;
    if (mebibytes <= 0) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }
    std::string directory = (std::filesystem::temp_directory_path() / "kp-removal-bench-XXXXXX").string();
    if (::mkdtemp(directory.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = directory + "/2025-01-01.log";
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto target = static_cast<std::uintmax_t>(mebibytes) << 20;
    {
        std::ofstream out(path, std::ios::binary);
        std::string chunk;
        std::uintmax_t written = 0;
        for (long k = 0; written < target; ++k) {
            // Every other event is ten days old and of a severity with a limit of one day.
            const bool old = k % 2 == 0;
            kp::appendStoreLine(chunk,
                                std::to_string(static_cast<long long>(old ? now - 10 * 86400 : now - 60)),
                                old ? "User.Error" : "User.Notice", "10.0." + std::to_string(k % 7) + ".1",
                                "sshd[" + std::to_string(k % 30000) +
                                    "]: Accepted publickey for admin port " + std::to_string(k));
            if (chunk.size() >= (1 << 16)) {
                out << chunk;
                written += chunk.size();
                chunk.clear();
            }
        }
    }
    const auto size = std::filesystem::file_size(path);

    kp::ErrorReporter reporter(std::chrono::seconds(60));
    CountingNotifier notifier;
    kp::SettingsHolder settingsHolder(directory, reporter);
    std::mutex removalLock;
    kp::RemovalThread removal(settingsHolder, directory, notifier, removalLock, reporter);
    kp::Settings settings;
    settings.iRemoval[static_cast<std::size_t>(kp::Severity::Error)] = 1;
    settings.iRemovalUnits[static_cast<std::size_t>(kp::Severity::Error)] = 2; // days

    const double before = peakMiB();
    const auto start = std::chrono::steady_clock::now();
    removal.clearLog(settings, now);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double after = peakMiB();
    const auto left = std::filesystem::file_size(path);

    std::printf("day file %.1f MiB, removal pass %.2f s, %zu events removed, %.1f MiB left\n",
                static_cast<double>(size) / (1 << 20), seconds, notifier.notifications.load(),
                static_cast<double>(left) / (1 << 20));
    std::printf(
        "peak RSS before the pass %.1f MiB, after %.1f MiB: the pass added %.1f MiB (%.2f x the file)\n",
        before, after, after - before, (after - before) / (static_cast<double>(size) / (1 << 20)));
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return 0;
}
