#pragma once

#include "daemon/StopSignal.h"
#include "health/HealthCounters.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kp {

class ErrorReporter;

// Writes the server's health figures every few seconds to status.json and metrics.prom in the data
// directory, each replaced atomically, so a reader (the console, node-exporter) never sees half a
// file. Owned by the Daemon; runs on a thread of its own ("kp-health") between start() and stop(),
// and writes a last time at the stop.
class HealthWriter {
public:
    using Gather = std::function<HealthFigures()>;

    HealthWriter(std::string dataDirectory, ErrorReporter& reporter, Gather gather,
                 std::chrono::milliseconds interval = std::chrono::seconds(5));
    HealthWriter(const HealthWriter&) = delete;
    HealthWriter& operator=(const HealthWriter&) = delete;
    ~HealthWriter();

    void start();
    void stop();
    // Writes both files once, now; a failure is reported (rate-limited) and the next round tries again.
    void write();

private:
    std::string dataDirectory_;
    ErrorReporter& reporter_;
    Gather gather_;
    std::chrono::milliseconds interval_;
    StopSignal stop_;
    std::thread thread_;
};

} // namespace kp
