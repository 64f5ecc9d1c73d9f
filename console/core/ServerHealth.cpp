#include "core/ServerHealth.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <QStringList>

namespace kp::server_health {
namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ServerHealth", text);
}

std::optional<bool> exportResult(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    return value.toObject().value(QStringLiteral("result")).toString() == QStringLiteral("succeeded");
}

std::uint64_t count(const QJsonObject& object, const char* key) {
    const double value = object.value(QLatin1String(key)).toDouble();
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// The growth of a counter over the window: from the oldest reading of the same server run, or
// from zero when the server started within the window.
std::uint64_t growth(const std::deque<HealthReading>& samples, double now,
                     std::uint64_t HealthReading::*field) {
    const HealthReading& latest = samples.back();
    if (latest.startTime >= now - kWindowSeconds) {
        return latest.*field;
    }
    for (const HealthReading& sample : samples) {
        if (sample.startTime == latest.startTime && sample.readAt >= now - kWindowSeconds) {
            return latest.*field >= sample.*field ? latest.*field - sample.*field : 0;
        }
    }
    return 0;
}

} // namespace

std::optional<HealthReading> parse(const QByteArray& json, double readAt) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (!object.value(QStringLiteral("startTime")).isDouble()) {
        return std::nullopt;
    }
    HealthReading reading;
    reading.readAt = readAt;
    reading.startTime = object.value(QStringLiteral("startTime")).toDouble();
    reading.writtenTime = object.value(QStringLiteral("writtenTime")).toDouble();
    reading.kernelDropped = count(object, "kernelDropped");
    reading.notificationsDropped = count(object, "notificationsDropped");
    reading.actionsDropped = count(object, "actionsDropped");
    reading.mailsFailed = count(object, "mailsFailed");
    reading.textExportSucceeded = exportResult(object.value(QStringLiteral("textExport")));
    reading.databaseExportSucceeded = exportResult(object.value(QStringLiteral("databaseExport")));
    return reading;
}

void remember(std::deque<HealthReading>& samples, const HealthReading& reading) {
    samples.push_back(reading);
    while (!samples.empty() && samples.front().readAt < reading.readAt - kWindowSeconds) {
        samples.pop_front();
    }
}

HealthText describe(const std::deque<HealthReading>& samples, double now, const QLocale& locale) {
    if (samples.empty()) {
        return {tr("The server's health is unknown: its status file cannot be read"),
                tr("The server writes status.json in the data directory every few seconds while it runs."),
                false};
    }
    const HealthReading& latest = samples.back();
    if (now - latest.writtenTime > kStaleSeconds) {
        return {tr("The server's health is unknown: its status is %1 minutes old")
                    .arg(locale.toString(static_cast<qlonglong>((now - latest.writtenTime) / 60))),
                tr("The server writes status.json every few seconds while it runs; is it stopped?"), false};
    }
    struct Problem {
        std::uint64_t HealthReading::*field;
        const char* words; // %1: the count
    };
    static const Problem kProblems[] = {
        {&HealthReading::kernelDropped,
         QT_TRANSLATE_NOOP(
             "ServerHealth",
             "%1 datagrams dropped by the kernel in the last hour: the receiver could not keep up")},
        {&HealthReading::notificationsDropped,
         QT_TRANSLATE_NOOP("ServerHealth",
                           "%1 store notifications dropped in the last hour: the live list was read again")},
        {&HealthReading::actionsDropped,
         QT_TRANSLATE_NOOP("ServerHealth", "%1 actions dropped in the last hour: their queue was full")},
        {&HealthReading::mailsFailed,
         QT_TRANSLATE_NOOP("ServerHealth", "%1 mails failed in the last hour: see the server's log")},
    };
    QStringList found;
    for (const Problem& problem : kProblems) {
        if (const std::uint64_t grown = growth(samples, now, problem.field); grown > 0) {
            found << tr(problem.words).arg(locale.toString(static_cast<qulonglong>(grown)));
        }
    }
    if (latest.textExportSucceeded == false) {
        found << tr("The last text export failed: see the server's log");
    }
    if (latest.databaseExportSucceeded == false) {
        found << tr("The last database export failed: see the server's log");
    }
    if (found.isEmpty()) {
        return {tr("Healthy"), tr("Nothing dropped or failed in the last hour."), true};
    }
    return {found.front(), found.join(QLatin1Char('\n')), false};
}

} // namespace kp::server_health
