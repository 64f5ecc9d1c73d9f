// Store maintenance on a large store: builds a store of day files, then measures the text export,
// a first and a second database export, a removal pass that removes half of the events and the
// database export that follows it. Prints wall time, CPU time (of the thread doing the work) and
// peak resident memory of each. During the removal pass a second thread appends to the day files
// the way the receiver does, to show how long an append waits for the pass and that none is lost.
// Each measured operation runs on a thread at the maintenance threads' lowered priority.
//
//   kp_maintenance_bench [events (default 1000000)] [days (default 30)]

#include "Severity.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsHolder.h"
#include "maintenance/BackgroundPriority.h"
#include "maintenance/ExportThread.h"
#include "maintenance/RemovalThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>

namespace {

// Counts what it is given and keeps nothing.
class CountingNotifier final : public kp::StoreNotifier {
public:
    void post(std::vector<kp::StoreChange> batch) override {
        notifications += batch.size();
        ++batches;
    }
    std::atomic<std::size_t> notifications{0};
    std::atomic<std::size_t> batches{0};
};

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5"; // resets VmHWM to the current resident size
}

void measure(const char* name, const std::function<void()>& work) {
    resetPeak();
    const long before = statusKb("VmRSS");
    const auto wallStart = std::chrono::steady_clock::now();
    double cpu = 0;
    // On a thread of its own at the maintenance threads' priority, as in the server.
    std::thread([&] {
        kp::BackgroundPriority::lowerCurrentThread();
        const double cpuStart = cpuSeconds();
        work();
        cpu = cpuSeconds() - cpuStart;
    }).join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const long peak = statusKb("VmHWM");
    std::printf("%-34s wall %7.2f s   cpu %7.2f s   peak RSS %7.1f MB (+%.1f MB)\n", name, wall, cpu,
                static_cast<double>(peak) / 1024, static_cast<double>(peak - before) / 1024);
    std::fflush(stdout);
}

std::uintmax_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

} // namespace

int main(int argc, char** argv) {
    const long events = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1'000'000;
    const long days = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 30;
    if (events <= 0 || days <= 0) {
        std::fprintf(stderr, "usage: %s [events] [days]\n", argv[0]);
        return 2;
    }
    std::string directory = (std::filesystem::temp_directory_path() / "kp-bench-XXXXXX").string();
    if (::mkdtemp(directory.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }

    // Events spread evenly over `days` days ending now, oldest first, one day file per day.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double span = static_cast<double>(days) * 86400;
    const long perDay = (events + days - 1) / days;
    std::string content;
    for (long day = 0; day < days; ++day) {
        content.clear();
        for (long k = day * perDay; k < std::min(events, (day + 1) * perDay); ++k) {
            const double date = now - span + span * static_cast<double>(k) / static_cast<double>(events);
            const std::string_view priority = kp::priorityText(static_cast<std::uint32_t>(k % 192));
            kp::appendStoreLine(content, std::to_string(static_cast<long long>(date)), priority,
                                "10.0." + std::to_string(k % 7) + "." + std::to_string(k % 251),
                                "sshd[" + std::to_string(k % 30000) +
                                    "]: Accepted publickey for admin from 10.1." + std::to_string(k % 97) +
                                    ".4 port " + std::to_string(40000 + k % 20000) + ", ssh2: ED25519");
        }
        char name[32];
        std::snprintf(name, sizeof name, "/day-%03ld.log", day);
        std::ofstream(directory + name, std::ios::binary) << content;
    }

    kp::ErrorReporter reporter(std::chrono::seconds(60));
    CountingNotifier notifier;
    kp::SettingsHolder settingsHolder(directory, reporter);
    std::mutex removalLock;
    kp::ExportThread exporter(settingsHolder, directory, reporter);
    kp::RemovalThread removal(settingsHolder, directory, notifier, removalLock, reporter);

    kp::Settings settings;
    settings.textLocationString = directory + "/export.csv";
    settings.databaseLocationString = directory + "/export.sqlite";
    for (std::size_t i = 0; i < kp::kSeverityCount; ++i) {
        settings.iRemoval[i] = days / 2; // the older half of the store
        settings.iRemovalUnits[i] = 2;
    }
    std::printf("store: %ld events in %ld day files, %.1f MB\n", events, days,
                static_cast<double>(events) * static_cast<double>(content.size()) /
                    static_cast<double>(std::max(1L, std::min(events, perDay))) / 1e6);
    content.clear();
    content.shrink_to_fit();

    measure("text export", [&] { exporter.exportText(settings); });
    measure("database export, first", [&] { exporter.exportDatabase(settings); });
    measure("database export, unchanged store", [&] { exporter.exportDatabase(settings); });
    std::atomic<bool> passRunning{true};
    std::vector<double> waits;
    std::thread appender([&] {
        // One young event every half millisecond, to each day file in turn, under the removal lock
        // and the file lock as the receiver appends.
        const std::string line =
            std::to_string(static_cast<long long>(now)) + ",User.Notice,127.0.0.1,appended\n";
        for (long i = 0; passRunning; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/day-%03ld.log", i % days);
            const auto start = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(removalLock);
                if (!kp::appendLocked(directory + name, line)) {
                    std::fprintf(stderr, "append failed\n");
                }
            }
            waits.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    measure("removal pass", [&] { removal.clearLog(settings, now); });
    passRunning = false;
    appender.join();
    std::printf("  removed %zu events, announced in %zu batches\n", notifier.notifications.load(),
                notifier.batches.load());
    std::size_t found = 0;
    for (const auto& file : kp::listStoreFiles(directory)) {
        (void)kp::forEachEvent(file,
                               [&](const kp::EventView& event) { found += event.Message == "appended"; });
    }
    std::sort(waits.begin(), waits.end());
    std::printf("  appends during the pass: %zu, found afterwards: %zu; append time median %.3f ms, "
                "99th percentile %.3f ms, max %.3f ms\n",
                waits.size(), found, waits.empty() ? 0.0 : waits[waits.size() / 2],
                waits.empty() ? 0.0 : waits[waits.size() * 99 / 100], waits.empty() ? 0.0 : waits.back());
    measure("database export after the removal", [&] { exporter.exportDatabase(settings); });
    std::printf("text export %.1f MB, database %.1f MB\n",
                static_cast<double>(fileSize(settings.textLocationString)) / 1e6,
                static_cast<double>(fileSize(settings.databaseLocationString)) / 1e6);

    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return 0;
}
