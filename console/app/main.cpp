#include "alerts/PopupAlerts.h"
#include "alerts/QtSoundPlayer.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/Version.h"
#include "widgets/AccessibleScrollArea.h"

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
    kp::PopupAlerts popups(app.state(), sound, &window);
    QObject::connect(&popups, &kp::PopupAlerts::alertsDropped, &window, &kp::MainWindow::showDroppedAlerts);
    return QApplication::exec();
}
