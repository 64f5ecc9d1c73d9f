/*
 * Turns the server's status.json into HealthReading values, and those readings into the home
 * page's health texts. parse builds a reading from the file's text. remember keeps a deque of
 * readings that reaches back one kWindowSeconds from the newest. describe and forwardLines then
 * read that deque at a given `now`. describe reports counters that grew within the window,
 * measured against the oldest reading of the same server run, and failed exports; forwardLines
 * gives one line per forwarding target of the newest reading. Both treat an empty deque, or a
 * newest reading written more than kStaleSeconds ago, as unknown health.
 */
#include "core/ServerHealth.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QStringList>

#include <algorithm>
#include <limits>

namespace kp::server_health {
namespace {

// Uses the "ServerHealth" context, the same one the QT_TRANSLATE_NOOP entries in describe use, so
// tr(problem.words) finds their translations.
QString tr(const char* text) {
    return QCoreApplication::translate("ServerHealth", text);
}

// A value that is not an object gives no result, meaning no export yet. An object whose "result"
// is missing or anything but "succeeded" counts as a failure.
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

// A missing or non-array value gives an empty array and so no targets. A non-object entry becomes
// an empty object and is skipped for lacking a target.
std::vector<ForwardTargetState> forwardTargets(const QJsonValue& value) {
    std::vector<ForwardTargetState> targets;
    for (const auto& entry : value.toArray()) {
        const QJsonObject object = entry.toObject();
        const QJsonValue target = object.value(QStringLiteral("target"));
        const QJsonValue connected = object.value(QStringLiteral("connected"));
        if (!target.isString() || target.toString().isEmpty() || !connected.isBool()) {
            continue;
        }
        // The values follow ForwardTargetState's member order: target, connected, queued,
        // queuedBytes, dropped, lastError.
        targets.push_back({target.toString(), connected.toBool(), count(object, "queued"),
                           count(object, "queuedBytes"), count(object, "dropped"),
                           object.value(QStringLiteral("lastError")).toString()});
    }
    return targets;
}

// The growth of a counter over the window: from the oldest reading of the same server run, or
// from zero when the server started within the window. `value` reads the counter of a reading.
template <typename Value>
std::uint64_t growth(const std::deque<HealthReading>& samples, double now, const Value& value) {
    // Needs a non-empty deque; describe checks this before it calls growth.
    const HealthReading& latest = samples.back();
    // With now = 10000 the window starts at 6400. A run started at 7000 began inside it, so its
    // whole count is growth within the window.
    if (latest.startTime >= now - kWindowSeconds) {
        return value(latest);
    }
    // Readings are oldest first, so the first match is the oldest reading of this run inside the
    // window. Example: the run's readings show 5 at readAt 6500 and 9 in the newest, so growth is
    // 4.
    for (const HealthReading& sample : samples) {
        if (sample.startTime == latest.startTime && sample.readAt >= now - kWindowSeconds) {
            // A counter that went down gives 0 rather than a wrapped unsigned difference.
            return value(latest) >= value(sample) ? value(latest) - value(sample) : 0;
        }
    }
    // Reached only when even the newest reading was taken before the window began.
    return 0;
}

// A target's drops in a reading; a reading without the target had none (the server counts a
// target from when it was set).
std::uint64_t droppedFor(const HealthReading& reading, const QString& target) {
    for (const ForwardTargetState& state : reading.forwardTargets) {
        if (state.target == target) {
            return state.dropped;
        }
    }
    return 0;
}

// Compares the server's write time with the console's clock. A file exactly kStaleSeconds old is
// not yet stale.
bool isStale(const HealthReading& latest, double now) {
    return now - latest.writtenTime > kStaleSeconds;
}

} // namespace

// Only startTime is required. Every other field defaults to 0 or none when absent, so a missing
// writtenTime makes the reading stale at once.
std::optional<HealthReading> parse(const QByteArray& json, double readAt) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // A number is required because growth tells server runs apart by startTime.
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
    reading.forwardTargets = forwardTargets(object.value(QStringLiteral("forwardTargets")));
    return reading;
}

// Trims against the new reading's readAt rather than the current time, so the new reading itself
// always stays.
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
    if (isStale(latest, now)) {
        // Minutes are truncated: a file 150 seconds old reads as 2 minutes.
        return {tr("The server's health is unknown: its status is %1 minutes old")
                    .arg(locale.toString(static_cast<qlonglong>((now - latest.writtenTime) / 60))),
                tr("The server writes status.json every few seconds while it runs; is it stopped?"), false};
    }
    // Pairs a counter member with its untranslated text. QT_TRANSLATE_NOOP only marks the text for
    // extraction; tr translates it when a problem is found.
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
    // The order of kProblems decides which problem becomes the headline text when several are
    // found.
    for (const Problem& problem : kProblems) {
        const auto field = problem.field;
        if (const std::uint64_t grown =
                growth(samples, now, [field](const HealthReading& r) { return r.*field; });
            grown > 0) {
            found << tr(problem.words).arg(locale.toString(static_cast<qulonglong>(grown)));
        }
    }
    // Only targets in the newest reading are checked. An older reading without the target counts 0
    // through droppedFor, so growth there is the newest dropped count.
    for (const ForwardTargetState& state : latest.forwardTargets) {
        const QString& target = state.target;
        const std::uint64_t grown =
            growth(samples, now, [&target](const HealthReading& r) { return droppedFor(r, target); });
        if (grown > 0) {
            found << tr("%1 events dropped for %2 in the last hour: its forwarding queue was full")
                         .arg(locale.toString(static_cast<qulonglong>(grown)), target);
        }
    }
    // Compared with false so that no export yet (none) is not reported as a failure.
    if (latest.textExportSucceeded == false) {
        found << tr("The last text export failed: see the server's log");
    }
    if (latest.databaseExportSucceeded == false) {
        found << tr("The last database export failed: see the server's log");
    }
    if (found.isEmpty()) {
        return {tr("Healthy"), tr("Nothing dropped or failed in the last hour."), true};
    }
    // The first problem becomes the line's text, and every problem, one per line, becomes its
    // details.
    return {found.front(), found.join(QLatin1Char('\n')), false};
}

std::vector<HealthText> forwardLines(const std::deque<HealthReading>& samples, double now,
                                     const QLocale& locale) {
    std::vector<HealthText> lines;
    if (samples.empty() || isStale(samples.back(), now)) {
        return lines;
    }
    auto number = [&locale](std::uint64_t n) { return locale.toString(static_cast<qulonglong>(n)); };
    for (const ForwardTargetState& state : samples.back().forwardTargets) {
        QString connection = tr("connected");
        if (!state.connected) {
            // The error is shown in parentheses only while disconnected. A connected target's last
            // error still appears in the details.
            connection = state.lastError.isEmpty() ? tr("not connected")
                                                   : tr("not connected (%1)").arg(state.lastError);
        }
        const QString queued =
            state.queued == 0 ? tr("none queued") : tr("%1 queued").arg(number(state.queued));
        const QString dropped =
            state.dropped == 0 ? tr("none dropped") : tr("%1 dropped").arg(number(state.dropped));
        // queuedBytes is clamped to the qint64 maximum before the cast, since formattedDataSize
        // takes a signed size.
        QString details = tr("%1 waiting in the queue on disk.")
                              .arg(locale.formattedDataSize(static_cast<qint64>(std::min<std::uint64_t>(
                                  state.queuedBytes, std::numeric_limits<qint64>::max()))));
        details += QLatin1Char('\n');
        details +=
            state.lastError.isEmpty() ? tr("No error reported.") : tr("Last error: %1").arg(state.lastError);
        lines.push_back({tr("%1: %2, %3, %4").arg(state.target, connection, queued, dropped), details,
                         state.connected && state.dropped == 0});
    }
    return lines;
}

} // namespace kp::server_health
