#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kp {

// The state of one forwarding target, as the server last wrote it.
struct ForwardTargetState {
    QString target; // "tcp://central.example:514"
    bool connected = false;
    std::uint64_t queued = 0; // events waiting in its queue on disk
    std::uint64_t queuedBytes = 0;
    std::uint64_t dropped = 0; // since the server started: the oldest, when the queue was full
    QString lastError;
    bool operator==(const ForwardTargetState&) const = default;
};

// One reading of the server's status.json, as the home page takes it every few seconds.
struct HealthReading {
    double readAt = 0;      // the console's clock, seconds since the epoch
    double startTime = 0;   // when the server started: its counts are since then
    double writtenTime = 0; // when the server wrote the file
    std::uint64_t kernelDropped = 0;
    std::uint64_t notificationsDropped = 0;
    std::uint64_t actionsDropped = 0;
    std::uint64_t mailsFailed = 0;
    std::optional<bool> textExportSucceeded; // none before the first export
    std::optional<bool> databaseExportSucceeded;
    std::vector<ForwardTargetState> forwardTargets; // none when the server forwards nothing
    bool operator==(const HealthReading&) const = default;
};

// What the home page's health line says, and the details it shows on hover.
struct HealthText {
    QString text;
    QString details;
    bool healthy = false;
    bool operator==(const HealthText&) const = default;
};

// The logic of the health line, apart from its widgets.
namespace server_health {

// How long the readings reach back, and how old a file may be before the server counts as silent.
inline constexpr double kWindowSeconds = 3600;
inline constexpr double kStaleSeconds = 60;

// The reading of a status.json's text taken at `readAt`; none when it is not one. A forwarding
// target without a target text or a connected state is left out.
std::optional<HealthReading> parse(const QByteArray& json, double readAt);

// Adds `reading` to `samples` (oldest first) and forgets those older than the window.
void remember(std::deque<HealthReading>& samples, const HealthReading& reading);

// "Healthy", or the first problem of the last hour in words, from the readings of the last hour
// (oldest first; the last is the newest) at `now`. A server restarted within the hour counts from
// its start. No readings: the health is unknown.
HealthText describe(const std::deque<HealthReading>& samples, double now, const QLocale& locale);

// One line per forwarding target of the newest reading, in the file's order, with its last error
// as details: "tcp://central.example:514: connected, 12 queued, none dropped". None when the
// health is unknown (no reading, or a stale one): a stopped server's targets are in no state.
std::vector<HealthText> forwardLines(const std::deque<HealthReading>& samples, double now,
                                     const QLocale& locale);

} // namespace server_health
} // namespace kp
