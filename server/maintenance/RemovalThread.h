#pragma once

#include "Settings.h"
#include "StoreFormat.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsSource.h"
#include "maintenance/MaintenanceWorker.h"
#include "storesignal/StoreNotifier.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kp {

// Removes stored events that are older than their severity's age, once a minute, and announces
// each removal with a "Remove" store notification. Owned by the Daemon; its cycle runs on a
// thread of its own at lowered priority between start() and stop().
class RemovalThread {
public:
    RemovalThread(const SettingsSource& settings, std::string dataDirectory, StoreNotifier& notifier,
                  std::mutex& removalLock, ErrorReporter& reporter);
    RemovalThread(const RemovalThread&) = delete;
    RemovalThread& operator=(const RemovalThread&) = delete;
    ~RemovalThread();

    void start();
    // Ends the cycle, a pass in progress included, and joins the thread.
    void stop();
    // The cycle: a pass with the settings in force, then a minute's pause.
    void run();

    // One pass over the store at `now` (seconds since 1970) with the ages of `settings`. Does not
    // read the store at all unless at least one age limit is 1 or more.
    void clearLog(const Settings& settings, double now);

    // What a pass decided for one day file from a read without any lock.
    struct Decision {
        std::function<bool(const EventView& event)> expired; // the pass's age rule
        std::size_t lines = 0; // lines the read found to take out: expired events and lines that are none
        bool fileWasEmpty = false;
    };

    // Whether a pass at `now` with the ages of `settings` takes `line` (with or without its line
    // feed) out of its day file: a line that is not an event always, an event once it has reached
    // the age of its severity. The decision the pass makes for every line, with nothing to read.
    [[nodiscard]] static bool isLineRemoved(std::string_view line, const Settings& settings, double now);

    // The two halves of one file's pass, separate so that tests can change the file in between.
    Decision decide(const std::string& path, const Settings& settings, double now);
    // Under the removal lock and the file's lock, applies the decision's rule to the file as it is
    // now, streaming it into its replacement, then announces the events actually taken out.
    void removeDecided(const std::string& path, const Decision& decision);

private:
    const SettingsSource& settings_;
    std::string dataDirectory_;
    StoreNotifier& notifier_;
    std::mutex& removalLock;
    ErrorReporter& reporter_;
    MaintenanceWorker worker_; // last: stopped before the fields its passes use
};

} // namespace kp
