#pragma once

#include "Settings.h"
#include "StoreFormat.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsSource.h"
#include "health/HealthCounters.h"
#include "maintenance/MaintenanceWorker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kp {

// Exports the whole store at the intervals of the settings: to a text file ("txt": tab separated,
// "csv": comma separated with RFC 4180 quoting) replaced atomically, and to the SQLite table
// "Kestrelpoint", which it keeps a mirror of the store (SqliteMirror). Owned by the Daemon; its cycle runs
// on a thread of its own at lowered priority between start() and stop().
class ExportThread {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `health`, when given, keeps the end and the result of the last export of each kind.
    ExportThread(const SettingsSource& settings, std::string dataDirectory, ErrorReporter& reporter,
                 Clock clock = &std::chrono::steady_clock::now, HealthCounters* health = nullptr);
    ExportThread(const ExportThread&) = delete;
    ExportThread& operator=(const ExportThread&) = delete;
    ~ExportThread();

    void start();
    // Ends the cycle, an export in progress included (a database export is rolled back), and joins.
    void stop();
    // The cycle: the exports that are due, then a minute's pause.
    void run();

    struct Exports {
        bool text = false;
        bool database = false;
        bool operator==(const Exports&) const = default;
    };
    // Runs each enabled export whose interval has passed since the end of its previous run (every
    // enabled export is due in the first cycle). Tells which exports were due.
    Exports cycle(const Settings& settings);

    // One text export to `textLocationString`; false when nothing was written.
    bool exportText(const Settings& settings);
    // One database export to `databaseLocationString`, in one transaction; false when the table
    // was left as it was.
    bool exportDatabase(const Settings& settings);

private:
    // How a walk over the stored events ended.
    struct StoreWalk {
        bool finished = true; // false: the worker stopped, or the callback said to stop
        std::string failure;  // a day file that could not be read, and why
    };
    // Gives `onEvent` every stored event, oldest day file first, pacing each line; stops early
    // when the worker stops, when `onEvent` returns false, or at a day file that cannot be read.
    void noteExport(HealthCounters::ExportKind kind, bool succeeded);
    StoreWalk walkStore(const std::function<bool(const EventView&)>& onEvent);

    const SettingsSource& settings_;
    std::string dataDirectory_;
    ErrorReporter& reporter_;
    Clock clock_;
    HealthCounters* health_;
    std::optional<std::chrono::steady_clock::time_point> lastText_;
    std::optional<std::chrono::steady_clock::time_point> lastDatabase_;
    MaintenanceWorker worker_; // last: stopped before the fields its passes use
};

} // namespace kp
