#include "app/AppDelegate.h"

#include "Paths.h"
#include "core/ProcessTable.h"
#include "core/StoreListener.h"

#include <QDBusConnection>

namespace kp {

ConsolePaths ConsolePaths::fromEnvironment() {
    return inDirectory(paths::dataDirectory());
}

ConsolePaths ConsolePaths::inDirectory(const std::string& dataDirectory) {
    ConsolePaths p;
    p.dataDirectory = dataDirectory;
    p.settingsPath = dataDirectory + "/" + paths::kSettingsFileName;
    p.pipePath = dataDirectory + "/" + paths::kPipeFileName;
    return p;
}

AppDelegate::AppDelegate(ConsolePaths paths, QObject* parent)
    : QObject(parent), paths_(std::move(paths)), pipe_(paths_.pipePath),
      settings_(paths_.settingsPath, pipe_), loader_(state_) {
    connect(&loader_, &StoreLoader::loaded, this, &AppDelegate::storeLoaded);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::subscribe(const QDBusConnection& bus) {
    listener_ = std::make_unique<StoreListener>(bus, state_);
}

bool AppDelegate::isSubscribed() const {
    return listener_ && listener_->isSubscribed();
}

void AppDelegate::initializeLog() {
    state_.loadSettings(settings_.readDocument());
    loader_.start(paths_.dataDirectory);
}

bool AppDelegate::isServerRunning() const {
    return isProcessRunning(paths::kServerProcessName, paths_.procRoot);
}

} // namespace kp
