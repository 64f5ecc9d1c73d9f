/*
 * Builds the console's paths and runs its start-up. Members are built in declaration order, so the
 * pipe client exists before the settings access that takes it, and the loader gets the state it
 * fills. initializeLog reads the settings before it starts the background load. unreadableParts
 * later joins the loader's and the settings' read errors into one message.
 */
#include "app/AppDelegate.h"

#include "Paths.h"
#include "core/AccessAdvice.h"
#include "core/ProcessTable.h"
#include "core/StoreListener.h"

#include <QDBusConnection>
#include <QStringList>

#include <cerrno>
#include <cstring>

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
    // Relayed as storeLoaded, which the main window uses to rebuild its status line and to report
    // what could not be read.
    connect(&loader_, &StoreLoader::loaded, this, &AppDelegate::storeLoaded);
    // The server lost notifications: the store is read again in the background.
    connect(&state_, &ConsoleState::reloadWanted, this, [this] { loader_.reload(paths_.dataDirectory); });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::subscribe(const QDBusConnection& bus) {
    listener_ = std::make_unique<StoreListener>(bus, state_);
}

bool AppDelegate::isSubscribed() const {
    return listener_ && listener_->isSubscribed();
}

void AppDelegate::initializeLog() {
    // The read error is kept so that unreadableParts can name the settings file later; the state
    // still loads whatever readDocument returns.
    settingsReadError_ = settings_.readError();
    state_.loadSettings(settings_.readDocument());
    loader_.start(paths_.dataDirectory);
}

QString AppDelegate::unreadableParts() const {
    const StoreLoader::Failure& store = loader_.failure();
    QStringList parts;
    // Only the first EACCES or EPERM is kept: when both parts are refused, the store's path is the
    // one named in the advice.
    int refusal = 0;
    std::string refused;
    auto describe = [&](const QString& what, const std::string& path, int error) {
        parts << tr("%1 (%2: %3).")
                     .arg(what, QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(error)));
        if (refusal == 0 && (error == EACCES || error == EPERM)) {
            refusal = error;
            refused = path;
        }
    };
    if (!store.path.empty()) {
        describe(tr("The stored events could not be read, so the counts and the list leave them out"),
                 store.path, store.error);
    }
    if (settingsReadError_ != 0) {
        describe(tr("The settings could not be read, so the built-in ones are shown"), paths_.settingsPath,
                 settingsReadError_);
    }
    if (refusal != 0) {
        // One fix covers both: the same group may read the store and the settings.
        parts << refusalAdvice(AccessFacts::of(paths_.dataDirectory), refused, refusal);
    }
    // Paragraphs are separated by blank lines; the result is empty when neither part failed, which
    // the main window treats as nothing to show.
    return parts.join(QStringLiteral("\n\n"));
}

bool AppDelegate::isServerRunning() const {
    return isProcessRunning(paths::kServerProcessName, paths_.procRoot);
}

} // namespace kp
