// The built console under a screen reader: an X server, a session bus and an accessibility bus of
// the test's own, the console with its accessibility bridge on, and a client that opens and closes
// its sheets over the bus and walks the whole accessibility tree after each step
// (screen_reader_walk.py). The console must answer every walk and stay alive.
#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kp {
namespace {

// A program of the test's own; asked to end (SIGTERM, then SIGKILL) when the test ends, so that
// the programs it started itself end with it.
class Child {
public:
    Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
          const QString& outputFile) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        if (!outputFile.isEmpty()) {
            process_.setStandardOutputFile(outputFile);
            process_.setStandardErrorFile(outputFile);
        }
        process_.start();
        started_ = process_.waitForStarted(10000);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    void stop() {
        if (process_.state() == QProcess::NotRunning) {
            return;
        }
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] bool running() const { return process_.state() != QProcess::NotRunning; }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    bool started_ = false;
};

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What the test needs from the machine, with the Debian package that brings it.
struct Requirement {
    const char* path;
    const char* package;
};
constexpr Requirement kRequirements[] = {
    {"/usr/bin/Xvfb", "xvfb"},
    {"/usr/bin/dbus-daemon", "dbus"},
    {"/usr/libexec/at-spi-bus-launcher", "at-spi2-core"},
    {"/usr/libexec/at-spi2-registryd", "at-spi2-core"},
    {"/usr/bin/python3", "python3"},
};

TEST(ScreenReader, TheConsoleAnswersEveryWalkWhileItsSheetsOpenAndClose) {
    for (const Requirement& r : kRequirements) {
        if (!QFileInfo(QLatin1String(r.path)).isExecutable()) {
            GTEST_SKIP() << r.path << " is missing: install " << r.package << " (scripts/install-deps.sh)";
        }
    }
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import pyatspi"}) != 0) {
        GTEST_SKIP() << "python3 cannot import pyatspi: install python3-pyatspi (scripts/install-deps.sh)";
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath("runtime");
    const QString data = dir.filePath("data");
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(data));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // An X server on a display it picks itself, which it names on its standard output once ready.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    Child x(QStringLiteral("/usr/bin/Xvfb"),
            {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, environment, {});
    ASSERT_TRUE(x.started());
    QString display;
    ASSERT_TRUE(waitFor(
        [&] {
            x.process().waitForReadyRead(100);
            display += QString::fromLatin1(x.process().readAllStandardOutput());
            return display.endsWith(QLatin1Char('\n')) || !x.running();
        },
        30000))
        << "Xvfb named no display";
    display = QLatin1Char(':') + display.trimmed();
    ASSERT_GT(display.size(), 1) << "Xvfb did not start: "
                                 << x.process().readAllStandardError().toStdString();

    test::PrivateBus session;
    const QString sessionAddress = QString::fromStdString(session.address());
    environment.insert("DISPLAY", display);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", sessionAddress);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.remove("AT_SPI_BUS_ADDRESS");

    // The accessibility bus: its launcher owns org.a11y.Bus on the session bus and starts the bus
    // itself; the registry that clients ask for the applications is started here too, so that it
    // is this test's child and not one the bus would start and leave behind.
    Child launcher(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {"--launch-immediately"}, environment,
                   dir.filePath("launcher.log"));
    ASSERT_TRUE(launcher.started());
    QDBusConnection sessionBus = QDBusConnection::connectToBus(sessionAddress, QStringLiteral("session"));
    ASSERT_TRUE(sessionBus.isConnected());
    QString a11yAddress;
    ASSERT_TRUE(waitFor(
        [&] {
            const QDBusMessage reply = sessionBus.call(QDBusMessage::createMethodCall(
                "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                a11yAddress = reply.arguments().constFirst().toString();
            }
            return !a11yAddress.isEmpty();
        },
        30000))
        << "no accessibility bus: " << fileText(dir.filePath("launcher.log")).toStdString();
    Child registry(QStringLiteral("/usr/libexec/at-spi2-registryd"), {}, environment,
                   dir.filePath("registry.log"));
    ASSERT_TRUE(registry.started());
    QDBusConnection a11yBus = QDBusConnection::connectToBus(a11yAddress, QStringLiteral("a11y"));
    ASSERT_TRUE(a11yBus.isConnected());
    ASSERT_TRUE(waitFor(
        [&] { return a11yBus.interface()->isServiceRegistered("org.a11y.atspi.Registry").value(); }, 30000))
        << "the registry did not start: " << fileText(dir.filePath("registry.log")).toStdString();

    QProcessEnvironment consoleEnvironment = environment;
    consoleEnvironment.insert("QT_QPA_PLATFORM", "xcb");
    consoleEnvironment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    consoleEnvironment.insert("KESTRELPOINT_DIR", data);
    // Live events come over the system bus; the private bus stands in for it.
    consoleEnvironment.insert("DBUS_SYSTEM_BUS_ADDRESS", sessionAddress);
    Child console(QStringLiteral(KP_BINARY_DIR "/console/Kestrelpoint"), {}, consoleEnvironment,
                  dir.filePath("console.log"));
    ASSERT_TRUE(console.started());

    Child reader(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KP_SOURCE_DIR "/tests/console/screen_reader_walk.py"), "--pid",
                  QString::number(console.process().processId()), "--rounds", "3"},
                 environment, dir.filePath("reader.log"));
    ASSERT_TRUE(reader.started());
    // Bounds a hang only; the walks take well under a minute on an idle machine.
    const bool finished = reader.process().waitForFinished(240000);
    const QString walked = fileText(dir.filePath("reader.log"));
    EXPECT_TRUE(finished) << walked.toStdString();
    EXPECT_EQ(reader.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reader.process().exitCode(), 0) << walked.toStdString();
    EXPECT_TRUE(walked.contains("OK: ")) << walked.toStdString();
    EXPECT_TRUE(console.running()) << "the console ended (" << console.process().exitCode()
                                   << "): " << fileText(dir.filePath("console.log")).toStdString();
}

} // namespace
} // namespace kp
