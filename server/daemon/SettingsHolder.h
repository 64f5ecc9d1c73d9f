#pragma once

#include "Settings.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsSource.h"

#include <memory>
#include <mutex>
#include <string>

namespace kp {

// The server's settings in force, read from the settings document of the data directory. A read
// swaps the snapshot whole; workers keep the one they took. Owned by the Daemon; reads happen on
// the start-up thread and the command pipe's, snapshots are taken from any thread.
class SettingsHolder final : public SettingsSource {
public:
    SettingsHolder(std::string dataDirectory, ErrorReporter& reporter);

    [[nodiscard]] std::shared_ptr<const Settings> snapshot() const override;

    // The "read" command: reads the settings document into a new snapshot. Without a document to
    // read (none, or something that is not a file in its place) it says so and keeps the settings
    // in force; it never touches the store.
    void readSettings();
    // The start-up read: the same, except that when nothing at all stands in the document's place
    // (first start) it clears the store and writes the default document.
    void readSettingsAtStartUp();

    [[nodiscard]] const std::string& dataDirectory() const { return dataDirectory_; }

private:
    void replace(std::shared_ptr<const Settings> settings);
    void readSettingsDocument(bool startUp);
    void firstStart(const std::string& settingsPath);
    void clearStore();

    std::string dataDirectory_;
    ErrorReporter& reporter_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Settings> settings_;
};

} // namespace kp
