#pragma once

#include "core/ConsoleState.h"
#include "core/PipeClient.h"
#include "core/SettingsAccess.h"
#include "core/StoreLoader.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class QDBusConnection;

namespace kp {

class StoreListener;

// Where the console finds the store, the settings document, the pipe and the process table.
struct ConsolePaths {
    std::string dataDirectory;
    std::string settingsPath;
    std::string pipePath;
    std::string procRoot = "/proc";

    // The data directory of KESTRELPOINT_DIR, or the default one.
    static ConsolePaths fromEnvironment();
    static ConsolePaths inDirectory(const std::string& dataDirectory);
};

// The application's one long-lived object: it owns the console state, the settings access and the
// pipe client, loads the store and follows the store notification. Every page reaches the shared
// state through it. Main thread only; lives as long as the program.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(ConsolePaths paths, QObject* parent = nullptr);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    [[nodiscard]] ConsoleState& state() { return state_; }
    [[nodiscard]] SettingsAccess& settings() { return settings_; }
    [[nodiscard]] PipeClient& pipe() { return pipe_; }
    [[nodiscard]] const ConsolePaths& paths() const { return paths_; }

    // Follows the store notification on `bus`. Subscribe before initializeLog so that no event
    // stored while the store loads is missed.
    void subscribe(const QDBusConnection& bus);
    [[nodiscard]] bool isSubscribed() const;

    // Takes the console's settings from the document, then loads the store in the background.
    void initializeLog();
    [[nodiscard]] bool isLoading() const { return loader_.isLoading(); }

    // Whether a process named "KestrelpointSrv" runs.
    [[nodiscard]] bool isServerRunning() const;

    // Once the store is loaded: whether some of it could not be read, so the counts and rows are
    // not the whole store.
    [[nodiscard]] bool isStoreIncomplete() const { return !loader_.failure().path.empty(); }
    // What could not be read at start (the store, the settings document), why, and what the user
    // can do about it; empty when everything could be read.
    [[nodiscard]] QString unreadableParts() const;

Q_SIGNALS:
    void storeLoaded();

private:
    ConsolePaths paths_;
    ConsoleState state_;
    PipeClient pipe_;
    SettingsAccess settings_;
    StoreLoader loader_;
    std::unique_ptr<StoreListener> listener_;
    int settingsReadError_ = 0;
};

} // namespace kp
