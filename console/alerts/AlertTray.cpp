/*
 * Keeps a tray icon showing the level of the worst recent event. Without a tray the constructor
 * returns early and leaves icon_ null. Otherwise it builds the menu and refreshes on every
 * counters or settings change and once a minute, so old events age out. refresh asks the state for
 * the worst level and updates the image and tooltip only when the level changed. Quit sets
 * quitting_, which keepsRunning reads, so the window's close then really ends the console.
 */
#include "alerts/AlertTray.h"

#include "core/ConsoleState.h"
#include "core/SeverityImages.h"

#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace kp {
namespace {

constexpr int kAgeingInterval = 60 * 1000; // events age out by the minute

// Any level other than 1 or 2, including -1, reads as normal.
QString levelWord(std::int64_t level) {
    switch (level) {
    case 2:
        return AlertTray::tr("severe");
    case 1:
        return AlertTray::tr("moderate");
    default:
        return AlertTray::tr("normal");
    }
}

std::int64_t nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

AlertTray::AlertTray(ConsoleState& state, QWidget* window, QObject* parent)
    : QObject(parent), state_(state), window_(window) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    // Held by unique_ptr because QSystemTrayIcon does not take ownership of its context menu.
    menu_ = std::make_unique<QMenu>();
    menu_->addAction(tr("Show"), this, &AlertTray::showWindow);
    menu_->addAction(tr("Quit"), this, &AlertTray::quit);
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            showWindow();
        }
    });
    connect(&state_, &ConsoleState::countersChanged, this, [this] { refresh(nowSeconds()); });
    connect(&state_, &ConsoleState::settingsChanged, this, [this] { refresh(nowSeconds()); });
    connect(&minute_, &QTimer::timeout, this, [this] { refresh(nowSeconds()); });
    minute_.start(kAgeingInterval);
    // Refreshes before show, so the icon has its image and tooltip when it appears.
    refresh(nowSeconds());
    icon_->show();
}

AlertTray::~AlertTray() = default;

bool AlertTray::keepsRunning() const {
    return present() && state_.trayKeepRunning() && !quitting_;
}

void AlertTray::refresh(std::int64_t now) {
    const std::int64_t level = state_.recentLevels().worst(now, state_.levels());
    // Unchanged level: nothing to redraw, which is the usual outcome of the minute timer.
    if (level == level_) {
        return;
    }
    level_ = level;
    // Only reached when refresh is called from outside while there is no tray; level_ is still
    // tracked for level().
    if (icon_ == nullptr) {
        return;
    }
    icon_->setIcon(severity_images::image(severity_images::nameForLevel(level)));
    icon_->setToolTip(tr("Kestrelpoint: the worst event of the last hour is %1").arg(levelWord(level)));
}

void AlertTray::showWindow() {
    // Show, raise and activate together bring a hidden or covered window to the front with focus.
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AlertTray::quit() {
    // Closing now ends the console, whatever the option says.
    quitting_ = true;
    window_->close();
    QApplication::quit();
}

} // namespace kp
