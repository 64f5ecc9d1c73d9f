// Takes the README screenshots from the real window: the console as main() builds it, over the
// data directory of KESTRELPOINT_DIR, one PNG per page. Run by scripts/screenshots.sh.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/Version.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

void settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelpoint"));
    QApplication::setApplicationVersion(QString::fromLatin1(kp::consoleVersion()));
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));

    kp::AppDelegate app(kp::ConsolePaths::fromEnvironment());
    app.subscribe(QDBusConnection::systemBus());
    app.initializeLog();
    kp::MainWindow window(app);
    window.placeOnScreen();
    window.resize(900, 660);
    window.show();
    while (app.isLoading()) {
        settle(50);
    }

    struct Shot {
        int page;
        const char* file;
    };
    for (const Shot& shot :
         {Shot{kp::kHomePage, "console-home.png"}, Shot{kp::kScanPage, "console-events.png"}}) {
        window.showPage(shot.page);
        settle(300);
        QPixmap pixmap = window.screen()->grabWindow(window.winId());
        if (pixmap.isNull()) {
            pixmap = window.grab();
        }
        const QString path = output.filePath(QLatin1String(shot.file));
        if (!pixmap.save(path)) {
            std::fprintf(stderr, "Failed to write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
