/*
 * Gathers the figures through the callback, stamps the write time and replaces status.json and
 * metrics.prom in the data directory, on a thread of its own or once on demand.
 */
#include "health/HealthWriter.h"

#include "FileIo.h"
#include "daemon/ErrorReporter.h"

#include <pthread.h>

#include <cstring>
#include <ctime>

namespace kp {
namespace {

double wallClock() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

HealthWriter::HealthWriter(std::string dataDirectory, ErrorReporter& reporter, Gather gather,
                           std::chrono::milliseconds interval)
    : dataDirectory_(std::move(dataDirectory)), reporter_(reporter), gather_(std::move(gather)),
      interval_(interval) {}

HealthWriter::~HealthWriter() {
    stop();
}

void HealthWriter::start() {
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "kp-health");
        // The do-while writes once right away, then once after each interval, until waitFor
        // returns false.
        do {
            write();
        } while (stop_.waitFor(interval_));
    });
}

void HealthWriter::stop() {
    // Returns at once when no thread runs, so a second stop(), or the destructor after stop(),
    // does nothing. The last write follows the join, so it never overlaps the thread's own write.
    if (!thread_.joinable()) {
        return;
    }
    stop_.stop();
    thread_.join();
    write(); // the figures at the stop
}

void HealthWriter::write() {
    HealthFigures figures = gather_();
    figures.writtenTime = wallClock();
    for (const auto& [name, text] : {std::pair{"/status.json", healthJson(figures)},
                                     std::pair{"/metrics.prom", healthMetrics(figures)}}) {
        const std::string path = dataDirectory_ + name;
        // The data directory's files are 0660, readable by the console's group.
        if (const int error = replaceFileAtomically(path, text, {.mode = 0660}); error != 0) {
            reporter_.report("health",
                             "Failed to write " + path + ": " + std::strerror(error) + ", ignoring");
            // A failed status.json write returns before metrics.prom is tried.
            return;
        }
    }
}

} // namespace kp
