/*
 * Runs a dbus-daemon of the test's own. The constructor writes a bus configuration into the
 * temporary directory, starts the daemon on it and reads back the address it prints; the
 * destructor stops the process. Each failing step stores a reason in error_ and returns early,
 * which leaves address_ empty.
 */
#include "PrivateBus.h"

#include <QFile>

namespace kp::test {

PrivateBus::PrivateBus() {
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return;
    }
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write %1").arg(config);
        return;
    }
    file.write(
        QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(dir_.filePath(QStringLiteral("bus")))
            .toUtf8());
    file.close();
    // --nofork keeps the daemon as this QProcess's own child, so the destructor can stop it, and
    // --print-address makes it write its address as the first line of standard output.
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--config-file=%1").arg(config), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    daemon_.start();
    if (!daemon_.waitForStarted(10000)) {
        error_ = QStringLiteral("dbus-daemon does not start: %1").arg(daemon_.errorString());
        return;
    }
    // Waits until a whole line is buffered, or until a ten-second wait ends without new output.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon printed no address: %1")
                     .arg(QString::fromUtf8(daemon_.readAllStandardError()));
    }
}

PrivateBus::~PrivateBus() {
    if (daemon_.state() != QProcess::NotRunning) {
        // Asks the daemon to stop first, and kills it only if it is still running five seconds
        // later.
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
}

} // namespace kp::test
