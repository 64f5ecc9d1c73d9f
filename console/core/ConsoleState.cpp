#include "core/ConsoleState.h"

#include "Settings.h"
#include "StoreSignal.h"

#include <nlohmann/json.hpp>

namespace kp {
namespace {

QStringList toStringList(const std::vector<std::string>& texts) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& text : texts) {
        list.append(QString::fromStdString(text));
    }
    return list;
}

int rowNumber(std::size_t index) {
    return static_cast<int>(index);
}

} // namespace

ConsoleState::ConsoleState(QObject* parent) : QObject(parent) {
    qRegisterMetaType<kp::EventRow>();
    loadSettings(std::nullopt);
}

void ConsoleState::loadSettings(const std::optional<nlohmann::json>& document) {
    if (!document) {
        levels_ = kDefaultSeverityLevels;
        setPopupFields(0, {}, {}, {});
        oldDateFormat_.clear();
        newDateFormat_.clear();
        Q_EMIT settingsChanged();
        return;
    }
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        levels_[i] = json_read::integer(*document, kSeverityLevelKeys[i]);
    }
    iPopupEvents_ = json_read::integer(*document, "popupEvents");
    popupSound_ = QString::fromStdString(json_read::string(*document, "popupSound"));
    popupDisplayArray_ = toStringList(json_read::strings(*document, "popupDisplayArray"));
    popupPlayArray_ = toStringList(json_read::strings(*document, "popupPlayArray"));
    oldDateFormat_ = QString::fromStdString(json_read::string(*document, "dateFormat"));
    newDateFormat_ = oldDateFormat_;
    Q_EMIT settingsChanged();
}

void ConsoleState::syslogNotify(const QMap<QString, QString>& notification) {
    const QString type = notification.value(QString::fromLatin1(store_signal::kType));
    const bool isSet = type == QLatin1String(store_signal::kSet);
    if (!isSet && type != QLatin1String(store_signal::kRemove)) {
        return;
    }
    auto field = [&](const char* key) { return notification.value(QString::fromLatin1(key)).toStdString(); };
    EventRow row(field(store_signal::kDate), field(store_signal::kPriority), field(store_signal::kHost),
                 field(store_signal::kMessage));
    if (!isSet) {
        removeNotification(row);
        return;
    }
    if (!wantsPopupRows()) {
        setNotification(std::move(row));
        return;
    }
    setNotification(row);
    Q_EMIT eventForPopup(row);
}

void ConsoleState::setNotification(EventRow row) {
    ++counters_[index(row.severity())];
    Q_EMIT rowsAboutToBeAdded(0, 0);
    rows_.pushTop(std::move(row));
    Q_EMIT rowsAdded();
    Q_EMIT countersChanged();
}

void ConsoleState::removeNotification(const EventRow& row) {
    if (auto found = rows_.find(row)) {
        eraseRow(*found);
    }
}

void ConsoleState::addLoadedRows(EventRows&& rows) {
    if (rows.empty()) {
        return;
    }
    for (const EventRow& row : rows) {
        ++counters_[index(row.severity())];
    }
    const std::size_t first = rows_.size();
    Q_EMIT rowsAboutToBeAdded(rowNumber(first), rowNumber(first + rows.size() - 1));
    rows_.appendBottom(std::move(rows));
    Q_EMIT rowsAdded();
    Q_EMIT countersChanged();
}

void ConsoleState::removeRowAt(std::size_t index) {
    if (index < rows_.size()) {
        eraseRow(index);
    }
}

void ConsoleState::removeRows(const std::vector<RowRange>& ranges) {
    std::vector<RowRange> valid;
    for (const RowRange& range : ranges) {
        if (range.first <= range.last && range.last < rows_.size() &&
            (valid.empty() || range.first > valid.back().last)) {
            valid.push_back(range);
        }
    }
    if (valid.empty()) {
        return;
    }
    for (const RowRange& range : valid) {
        for (std::size_t row = range.first; row <= range.last; ++row) {
            --counters_[index(rows_[row].severity())];
        }
    }
    if (valid.size() == 1) {
        Q_EMIT rowsAboutToBeRemoved(rowNumber(valid.front().first), rowNumber(valid.front().last));
        rows_.eraseRange(valid.front());
        Q_EMIT rowsRemoved();
    } else {
        Q_EMIT rowsAboutToBeReset();
        rows_.eraseRanges(valid);
        Q_EMIT rowsReset();
    }
    Q_EMIT countersChanged();
}

void ConsoleState::eraseRow(std::size_t row) {
    --counters_[index(rows_[row].severity())];
    Q_EMIT rowAboutToBeRemoved(rowNumber(row));
    rows_.erase(row);
    Q_EMIT rowRemoved();
    Q_EMIT countersChanged();
}

void ConsoleState::setLevels(const SeverityLevels& levels) {
    levels_ = levels;
    Q_EMIT settingsChanged();
}

void ConsoleState::setPopupFields(std::int64_t popupEvents, const QString& sound,
                                  const QStringList& displayArray, const QStringList& playArray) {
    iPopupEvents_ = popupEvents;
    popupSound_ = sound;
    popupDisplayArray_ = displayArray;
    popupPlayArray_ = playArray;
    Q_EMIT settingsChanged();
}

void ConsoleState::setDateFormat(const QString& dateFormat) {
    oldDateFormat_ = newDateFormat_;
    newDateFormat_ = dateFormat;
    Q_EMIT settingsChanged();
}

} // namespace kp
