#pragma once

#include "core/EventRow.h"
#include "core/EventRows.h"
#include "Severity.h"

#include <nlohmann/json_fwd.hpp>

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kp {

using SeverityCounts = std::array<std::int64_t, kSeverityCount>; // indexed by Severity
using SeverityLevels = std::array<std::int64_t, kSeverityCount>; // 0 normal, 1 moderate, 2 severe

// The console state every page reads: the stored events the console has seen, their counts per
// severity, the severity levels, the popup fields and the display date patterns. One object, owned
// by the AppDelegate for the life of the program; main thread only. Changes to the event rows are
// announced before and after, so that a table model can follow them (begin/endInsertRows).
class ConsoleState : public QObject {
    Q_OBJECT
public:
    explicit ConsoleState(QObject* parent = nullptr);

    // Takes the levels, popup fields and date pattern from a decoded settings document; without
    // one, the defaults: levels 2,2,2,1,1,1,0,0,0, no popups, no sound, the locale's date styles.
    void loadSettings(const std::optional<nlohmann::json>& document);

    // The store notification, one element of a batch: "Set" adds the event, "Remove" takes it out,
    // any other "Type" is ignored.
    void syslogNotify(const QMap<QString, QString>& notification);
    // One event enters the console at the top of the list and its counter goes up.
    void setNotification(EventRow row);
    // One event leaves the store: the matching row goes and its counter goes down. An event the
    // console does not hold changes nothing, so counts and list never disagree.
    void removeNotification(const EventRow& row);
    // Events read from the store at start-up, older than any that arrived meanwhile: they go below.
    void addLoadedRows(EventRows&& rows);
    // Deletion from a page: the row at `index` goes and its counter goes down.
    void removeRowAt(std::size_t index);
    // Deletion from a page: the rows of `ranges` (ascending and apart) go and their counters go
    // down. One range is announced as removed rows; several are taken out in one pass and announced
    // as a reset, since a view updates its rows per announced range, which a million rows make slow.
    void removeRows(const std::vector<RowRange>& ranges);

    [[nodiscard]] const EventRows& rows() const { return rows_; }
    [[nodiscard]] std::int64_t counter(Severity s) const { return counters_[index(s)]; }
    [[nodiscard]] const SeverityCounts& counters() const { return counters_; }
    [[nodiscard]] std::int64_t level(Severity s) const { return levels_[index(s)]; }
    [[nodiscard]] const SeverityLevels& levels() const { return levels_; }
    void setLevels(const SeverityLevels& levels);

    // Popup fields: seconds a popup stays (popups only when > 0), the sound file (sound only when
    // not empty), and the severity names chosen for a popup and for the sound.
    [[nodiscard]] std::int64_t iPopupEvents() const { return iPopupEvents_; }
    [[nodiscard]] const QString& popupSound() const { return popupSound_; }
    [[nodiscard]] const QStringList& popupDisplayArray() const { return popupDisplayArray_; }
    [[nodiscard]] const QStringList& popupPlayArray() const { return popupPlayArray_; }
    void setPopupFields(std::int64_t popupEvents, const QString& sound, const QStringList& displayArray,
                        const QStringList& playArray);
    // New events go to the popup thread only when popups or a sound are configured.
    [[nodiscard]] bool wantsPopupRows() const { return iPopupEvents_ > 0 || !popupSound_.isEmpty(); }

    // The display date pattern before the last save of the options page, and the one in force
    // (empty: the locale's short date and medium time styles).
    [[nodiscard]] const QString& oldDateFormat() const { return oldDateFormat_; }
    [[nodiscard]] const QString& newDateFormat() const { return newDateFormat_; }
    void setDateFormat(const QString& dateFormat);

Q_SIGNALS:
    void rowsAboutToBeAdded(int first, int last);
    void rowsAdded();
    void rowAboutToBeRemoved(int index);
    void rowRemoved();
    void rowsAboutToBeRemoved(int first, int last);
    void rowsRemoved();
    void rowsAboutToBeReset();
    void rowsReset();
    void countersChanged();
    // Levels, popup fields or date patterns changed (options page saved).
    void settingsChanged();
    // A new stored event for the popup thread; emitted only when wantsPopupRows().
    void eventForPopup(const kp::EventRow& row);

private:
    static std::size_t index(Severity s) { return static_cast<std::size_t>(s); }
    void eraseRow(std::size_t index);

    EventRows rows_;
    SeverityCounts counters_{};
    SeverityLevels levels_{};
    std::int64_t iPopupEvents_ = 0;
    QString popupSound_;
    QStringList popupDisplayArray_;
    QStringList popupPlayArray_;
    QString oldDateFormat_;
    QString newDateFormat_;
};

} // namespace kp

Q_DECLARE_METATYPE(kp::EventRow)
