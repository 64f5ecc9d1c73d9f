#include "storesignal/DbusStoreNotifier.h"
#include "daemon/ErrorReporter.h"
#include "Paths.h"
#include "daemon/SettingsPipe.h"

#include <chrono>
#include <csignal>
#include <thread>

// KestrelpointSrv: no options. The settings holder starts the worker threads and listens on the
// command pipe; the main thread only sleeps. Nothing is ever stopped: the process ends when killed.
int main() {
    std::signal(SIGPIPE, SIG_IGN);
    static kp::ErrorReporter reporter;
    static kp::DbusStoreNotifier notifier(reporter);
    static kp::SettingsPipe settingsPipe(kp::paths::dataDirectory(), reporter, notifier);
    std::thread([] { settingsPipe.run(); }).detach();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
