// Takes the README screenshots from the real window: the console as main() builds it, over the
// data directory of KESTRELPOINT_DIR, one PNG per page. Run by scripts/screenshots.sh.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/EventFilterModel.h"
#include "core/Version.h"
#include "pages/ScanView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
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
    window.resize(960, 780);
    window.show();
    while (app.isLoading()) {
        settle(50);
    }

    struct Shot {
        int page;
        const char* file;
        const char* search; // typed into the events page's search
    };
    auto& scan = *static_cast<kp::ScanView*>(window.page(kp::kScanPage));
    for (const Shot& shot :
         {Shot{kp::kHomePage, "console-home.png", ""}, Shot{kp::kScanPage, "console-events.png", ""},
          Shot{kp::kScanPage, "console-events-search.png", "sshd"}}) {
        window.showPage(shot.page);
        if (shot.page == kp::kScanPage) {
            scan.searchField()->setText(QString::fromLatin1(shot.search));
            scan.model()->finishScan();
        }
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
