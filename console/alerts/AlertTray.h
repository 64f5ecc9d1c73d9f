#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace kp {

class ConsoleState;

// The console's tray icon, where the desktop has a tray: the level image of the worst event of the
// last hour (from the state's RecentLevels, asked on each batch, each settings change and each
// minute, when events age out), and a menu with Show and Quit. Tells the window whether a close
// should only hide it: when the user chose so, a tray is there, and Quit was not chosen. Owned by
// main(); main thread.
class AlertTray : public QObject {
    Q_OBJECT
public:
    AlertTray(ConsoleState& state, QWidget* window, QObject* parent = nullptr);
    ~AlertTray() override;
    AlertTray(const AlertTray&) = delete;
    AlertTray& operator=(const AlertTray&) = delete;

    // Whether the icon is shown (the desktop has a tray).
    [[nodiscard]] bool present() const { return icon_ != nullptr; }
    // Whether closing the window should hide it rather than end the console.
    [[nodiscard]] bool keepsRunning() const;
    // The level the icon shows: 0 normal, 1 moderate, 2 severe; -1 before the first refresh.
    [[nodiscard]] std::int64_t level() const { return level_; }

    // Asks the state again; `now` is seconds since the epoch.
    void refresh(std::int64_t now);

private:
    void showWindow();
    void quit();

    ConsoleState& state_;
    QWidget* window_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QTimer minute_;
    std::int64_t level_ = -1;
    bool quitting_ = false;
};

} // namespace kp
