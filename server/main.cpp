/*
 * Ignores SIGPIPE, starts the settings pipe on a detached thread and then keeps the process alive.
 */
#include "ErrorReporter.h"
#include "Paths.h"
#include "SettingsPipe.h"
#include "StoreNotifier.h"

#include <chrono>
#include <csignal>
#include <thread>

int main() {
    // A write to a closed pipe or socket then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    static kp::ErrorReporter reporter;
    static kp::NullStoreNotifier notifier;
    static kp::SettingsPipe settingsPipe(kp::paths::dataDirectory(), reporter, notifier);
    std::thread([] { settingsPipe.run(); }).detach();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
