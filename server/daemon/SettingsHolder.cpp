/*
 * Holds the settings in force as a shared pointer to const, swapped under a mutex;
 * default-constructed Settings apply until the first read. A read loads the document and,
 * depending on the state it finds, installs its settings, installs empty settings, keeps the
 * current ones, or performs a first start.
 */
#include "daemon/SettingsHolder.h"

#include "Paths.h"
#include "SettingsDocument.h"
#include "StoreFile.h"
#include "StoreFormat.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kp {

SettingsHolder::SettingsHolder(std::string dataDirectory, ErrorReporter& reporter)
    : dataDirectory_(std::move(dataDirectory)), reporter_(reporter),
      settings_(std::make_shared<const Settings>()) {}

// Hands out the pointer taken under the lock; a caller keeps its snapshot alive even after a later
// replace.
std::shared_ptr<const Settings> SettingsHolder::snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void SettingsHolder::replace(std::shared_ptr<const Settings> settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

void SettingsHolder::clearStore() {
    // Unlink failures are ignored.
    for (const auto& path : listStoreFiles(dataDirectory_)) {
        ::unlink(path.c_str());
    }
}

void SettingsHolder::readSettings() {
    readSettingsDocument(false);
}

void SettingsHolder::readSettingsAtStartUp() {
    readSettingsDocument(true);
}

void SettingsHolder::readSettingsDocument(bool startUp) {
    const std::string path = dataDirectory_ + "/" + paths::kSettingsFileName;
    LoadedDocument doc = loadSettingsDocument(path);
    switch (doc.state) {
    case LoadedDocument::State::Ok:
        replace(std::make_shared<const Settings>(Settings::fromDocument(doc.object)));
        return;
    // Unlike a missing document, an unreadable one replaces the settings with empty ones, on
    // reload as well.
    case LoadedDocument::State::Unreadable:
        reporter_.report("settings", "Failed to read settings document " + path + ": it " + doc.error +
                                         "; using empty settings");
        replace(std::make_shared<const Settings>());
        return;
    case LoadedDocument::State::Missing:
        if (startUp) {
            firstStart(path);
            return;
        }
        [[fallthrough]];
    case LoadedDocument::State::NotAFile:
        // No document to read. Only a start-up that finds nothing at all is a first start: a reload,
        // or a dangling link or a directory in the document's place, never touches the store.
        reporter_.report("settings",
                         "Failed to read settings document " + path + ": it " + doc.error +
                             (startUp ? "; using empty settings" : "; keeping the settings in force"));
        return;
    }
}

void SettingsHolder::firstStart(const std::string& path) {
    // The store of an earlier installation is not ours to keep.
    clearStore();
    nlohmann::json defaults = defaultSettingsDocument();
    // The defaults take effect before the write is attempted, so the server runs on them even when
    // the document cannot be written.
    replace(std::make_shared<const Settings>(Settings::fromDocument(defaults)));
    // The message uses errno as left by whichever of the two calls failed.
    if (!ensureDirectory(dataDirectory_) || !writeSettingsDocument(path, defaults)) {
        reporter_.report("settings",
                         "Failed to write default settings document " + path + ": " + std::strerror(errno));
    }
}

} // namespace kp
