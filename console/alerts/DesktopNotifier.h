#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>

namespace kp {

// One alert as the desktop's notification area shows it. `urgency` is the desktop's scale: 0 low,
// 1 normal, 2 critical, which is the console's level of the event's severity.
struct DesktopNotice {
    QString summary;
    QString body;
    std::uint8_t urgency = 0;
};

// Where alerts go when the user wants them in the desktop's notification area as well. Main thread.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Hands `notice` on and returns at once; never waits for the desktop.
    virtual void notify(const DesktopNotice& notice) = 0;
};

// The desktop's notification service (org.freedesktop.Notifications) on a session bus, called
// asynchronously so that a slow or absent service never holds the window up. A failed call is
// reported once (`unavailable`), not per alert, since a desktop without the service fails them all.
class DbusDesktopNotifier : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    explicit DbusDesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

    void notify(const DesktopNotice& notice) override;

Q_SIGNALS:
    // The first call that failed, and why; emitted once for the notifier's life.
    void unavailable(const QString& reason);

private:
    QDBusConnection bus_;
    bool reported_ = false;
};

} // namespace kp
