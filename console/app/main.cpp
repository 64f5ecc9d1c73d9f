#include "alerts/AlertTray.h"
#include "alerts/DesktopNotifier.h"
#include "alerts/PopupAlerts.h"
#include "alerts/QtSoundPlayer.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/Version.h"
#include "widgets/AccessibleScrollArea.h"
#include "widgets/UserNotice.h"

#include <QApplication>
#include <QDBusConnection>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelpoint"));
    QApplication::setApplicationVersion(QString::fromLatin1(kp::consoleVersion()));
    QApplication::setDesktopFileName(QStringLiteral("kestrelpoint"));

    // Before any widget: a widget's accessible interface is made as soon as the widget is named.
    kp::installAccessibleScrollAreas();
    kp::AppDelegate app(kp::ConsolePaths::fromEnvironment());
    app.subscribe(QDBusConnection::systemBus());
    app.initializeLog();

    kp::MainWindow window(app);
    window.placeOnScreen();
    window.show();

    kp::QtSoundPlayer sound;
    // Before the popups, which hold it: destroyed after them.
    kp::DbusDesktopNotifier desktop(QDBusConnection::sessionBus());
    kp::PopupAlerts popups(app.state(), sound, &window);
    QObject::connect(&popups, &kp::PopupAlerts::alertsDropped, &window, &kp::MainWindow::showDroppedAlerts);
    popups.setDesktopNotifier(&desktop);
    // The desktop's notifications missing is told once, when the first alert cannot reach them.
    QObject::connect(&desktop, &kp::DbusDesktopNotifier::unavailable, &window,
                     [notice = kp::failureOver(&window)](const QString& reason) {
                         notice(QObject::tr("Alerts cannot be shown in the desktop's notification area."),
                                reason);
                     });
    kp::AlertTray tray(app.state(), &window);
    window.setCloseHides([&tray] { return tray.keepsRunning(); });
    return QApplication::exec();
}
