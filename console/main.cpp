/*
 * Starts the console. It sets the application's name, version and desktop file name, builds the
 * delegate from the environment's paths, subscribes it to the system bus and starts its log. It
 * then places and shows the main window, attaches the popup alerts with sound, and runs the event
 * loop until the application quits.
 */
#include "AppDelegate.h"
#include "MainWindow.h"
#include "PopupAlerts.h"
#include "QtSoundPlayer.h"
#include "Version.h"

#include <QApplication>
#include <QDBusConnection>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelpoint"));
    QApplication::setApplicationVersion(QString::fromLatin1(kp::consoleVersion()));
    QApplication::setDesktopFileName(QStringLiteral("kestrelpoint"));

    kp::AppDelegate app(kp::ConsolePaths::fromEnvironment());
    app.subscribe(QDBusConnection::systemBus());
    app.initializeLog();

    kp::MainWindow window(app);
    window.placeOnScreen();
    window.show();

    kp::QtSoundPlayer sound;
    kp::PopupAlerts popups(app.state(), sound, &window);
    return QApplication::exec();
}
