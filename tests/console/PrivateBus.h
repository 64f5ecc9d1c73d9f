#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace kp::test {

// A dbus-daemon of the test's own, listening on a socket in a temporary directory and allowing
// everything; stopped with the object. Stands in for the system bus.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    [[nodiscard]] const QString& address() const { return address_; }
    [[nodiscard]] QString error() const { return error_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString error_;
};

} // namespace kp::test
