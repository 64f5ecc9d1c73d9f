#pragma once

#include "core/Report.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kp {

// Builds one report from the store files on a thread of its own, so a report over a million events
// does not hold up the window: progress and the finished report arrive as signals on the main
// thread. Group keys are found through a hash, never by a scan of the groups. Owned by the reports
// page; destroying it stops and joins the thread, and a stopped build reports nothing.
class ReportBuilder : public QObject {
    Q_OBJECT
public:
    struct Request {
        std::string directory;
        Report::Kind kind = Report::ByHost;
        QString filter;     // "All Logs", or the name of one store file without its extension
        QString dateFormat; // the display pattern
    };

    static inline const QString kAllLogs = QStringLiteral("All Logs");

    explicit ReportBuilder(Request request, QObject* parent = nullptr);
    ~ReportBuilder() override;
    ReportBuilder(const ReportBuilder&) = delete;
    ReportBuilder& operator=(const ReportBuilder&) = delete;

    // The names the filter chooser offers after "All Logs": store files without extension, by name.
    [[nodiscard]] static QStringList filterNames(const std::string& directory);

    // Builds in the calling thread; `progress` gets the share of bytes read (0..1). Nothing once
    // `stop` is set.
    [[nodiscard]] static std::optional<Report> build(const Request& request, const std::atomic<bool>& stop,
                                                     const std::function<void(double)>& progress = {});

    void start();
    void run();
    void stop() { stop_ = true; }
    void join();

Q_SIGNALS:
    void progress(int percent);
    void finished(std::shared_ptr<const kp::Report> report);

private:
    Request request_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace kp
