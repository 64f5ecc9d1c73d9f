#pragma once

#include "forward/ForwardTargetStatus.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kp {

// The figures the server's health is read from, at one moment: counts since the start, and times
// as seconds since the epoch (0: not yet).
struct HealthFigures {
    struct Export {
        double time = 0; // the end of the last export of this kind, 0 when none ran yet
        bool succeeded = false;
        bool operator==(const Export&) const = default;
    };
    double startTime = 0;
    double writtenTime = 0;
    std::uint64_t datagramsReceived = 0; // UDP datagrams and TCP or TLS frames
    std::uint64_t eventsStored = 0;
    std::uint64_t eventsFilteredOut = 0;
    std::uint64_t kernelDropped = 0;
    std::uint64_t notificationsDropped = 0;
    std::uint64_t actionsRun = 0;     // commands started and journal entries written
    std::uint64_t actionsDropped = 0; // commands and journal entries a full lane dropped
    std::uint64_t mailsSent = 0;
    std::uint64_t mailsFailed = 0;
    double lastEventTime = 0;
    Export textExport;
    Export databaseExport;
    std::vector<ForwardTargetStatus> forwardTargets; // in the order of their keys
    bool operator==(const HealthFigures&) const = default;
};

// The counters the receivers, the mail sender and the export worker add to as they work. Relaxed
// atomics: each is a count of its own, read every few seconds, so no order between them is needed
// and the receiving threads never take a lock for them. Owned by the Daemon; every thread adds.
class HealthCounters {
public:
    enum class ExportKind { Text, Database };

    void addReceived(std::uint64_t count) { received_.fetch_add(count, std::memory_order_relaxed); }
    void addStored(std::uint64_t count, double lastEventTime) {
        stored_.fetch_add(count, std::memory_order_relaxed);
        lastEvent_.store(lastEventTime, std::memory_order_relaxed);
    }
    void addFilteredOut(std::uint64_t count) { filteredOut_.fetch_add(count, std::memory_order_relaxed); }
    void addKernelDropped(std::uint64_t count) { kernelDropped_.fetch_add(count, std::memory_order_relaxed); }
    void addMail(bool sent) { (sent ? mailsSent_ : mailsFailed_).fetch_add(1, std::memory_order_relaxed); }
    void noteExport(ExportKind kind, bool succeeded, double time);

    // The counts so far; the figures this class does not keep (notifications and actions, which
    // their owners count) stay 0 for the caller to fill in.
    [[nodiscard]] HealthFigures figures() const;

private:
    struct ExportSlot {
        std::atomic<double> time{0};
        std::atomic<bool> succeeded{false};
    };

    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> stored_{0};
    std::atomic<std::uint64_t> filteredOut_{0};
    std::atomic<std::uint64_t> kernelDropped_{0};
    std::atomic<std::uint64_t> mailsSent_{0};
    std::atomic<std::uint64_t> mailsFailed_{0};
    std::atomic<double> lastEvent_{0};
    ExportSlot text_;
    ExportSlot database_;
};

// The figures as one JSON object (status.json).
[[nodiscard]] std::string healthJson(const HealthFigures& figures);
// The figures in the Prometheus text format 0.0.4 (metrics.prom), for node-exporter's textfile
// collector.
[[nodiscard]] std::string healthMetrics(const HealthFigures& figures);

} // namespace kp
