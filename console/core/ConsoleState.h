#pragma once

#include "Severity.h"
#include "StoreChange.h"
#include "core/EventRow.h"
#include "core/EventRows.h"
#include "core/EventTableModel.h"
#include "core/EventTimeline.h"
#include "core/RecentLevels.h"
#include "core/SeverityCounts.h"

#include <nlohmann/json_fwd.hpp>

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kp {

// The console state every page reads: the stored events the console has seen (as the events
// table's model), their counts per severity, the severity levels, the popup fields and the display
// date patterns, the events per hour and day. One object, owned by the AppDelegate for the life of the
// program; main thread only. Rows and counters change together, and each change is announced once: one batch
// of store changes is one row insertion, one removal and one counters signal at most.
class ConsoleState : public QObject {
    Q_OBJECT
public:
    explicit ConsoleState(QObject* parent = nullptr);

    // Takes the levels, popup fields and date pattern from a decoded settings document; without
    // one, the defaults: levels 2,2,2,1,1,1,0,0,0, no popups, no sound, the locale's date styles.
    void loadSettings(const std::optional<nlohmann::json>& document);

    // One signal of the server, its changes in order as if applied one by one: "Set" puts the event
    // on top of the list and raises its counter; "Remove" takes out the lowest equal row and lowers
    // its counter, or changes nothing when the console holds no such row, so counts and list never
    // disagree; "Reload" (the server lost notifications) asks for the store to be read again
    // (reloadWanted); any other kind is ignored.
    void applyBatch(const std::vector<StoreChange>& changes);
    // A reload of the store starts: the events that arrive until replaceRows() are kept aside too,
    // so that those the read missed are not lost.
    void beginReload();
    // The store read again: its rows take the place of all rows, and the events that arrived since
    // beginReload() and the read does not hold go on top again. The rows are announced as all
    // removed, then added below, so a search over them stays and scans them again.
    void replaceRows(EventRows&& loaded);
    [[nodiscard]] bool isReloading() const { return reloading_; }
    // Events read from the store at start-up, older than any that arrived meanwhile: they go below.
    void addLoadedRows(EventRows&& rows);
    // Deletion from a page: the row at `index` goes and its counter goes down.
    void removeRowAt(std::size_t index);
    // Deletion from a page: the rows of `ranges` (ascending and apart) go and their counters go
    // down. One range is announced as removed rows; several are taken out in one pass and announced
    // as a reset, since a view updates its rows per announced range, which a million rows make slow.
    void removeRows(const std::vector<RowRange>& ranges);

    [[nodiscard]] const EventRows& rows() const { return events_.rows(); }
    // The rows as the events page's table.
    [[nodiscard]] EventTableModel& events() { return events_; }
    [[nodiscard]] const EventTableModel& events() const { return events_; }
    [[nodiscard]] std::int64_t counter(Severity s) const { return counters_[index(s)]; }
    [[nodiscard]] const SeverityCounts& counters() const { return counters_; }
    // The events per local hour and day, kept with the counters.
    [[nodiscard]] const EventTimeline& timeline() const { return timeline_; }
    // The events of the last hour by minute and severity, kept with the counters: the tray's level.
    [[nodiscard]] const RecentLevels& recentLevels() const { return recent_; }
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
    // Whether alerts also go to the desktop's notification area ("popupDesktopNotifications").
    [[nodiscard]] bool desktopNotifications() const { return desktopNotifications_; }
    void setDesktopNotifications(bool on);
    // Whether closing the window leaves the console running in the tray ("trayKeepRunning").
    [[nodiscard]] bool trayKeepRunning() const { return trayKeepRunning_; }
    void setTrayKeepRunning(bool on);
    // New events go to the popup thread only when popups or a sound are configured.
    [[nodiscard]] bool wantsPopupRows() const { return iPopupEvents_ > 0 || !popupSound_.isEmpty(); }

    // The display date pattern before the last save of the options page, and the one in force
    // (empty: the locale's short date and medium time styles).
    [[nodiscard]] const QString& oldDateFormat() const { return oldDateFormat_; }
    [[nodiscard]] const QString& newDateFormat() const { return newDateFormat_; }
    void setDateFormat(const QString& dateFormat);

Q_SIGNALS:
    // The server lost notifications: the rows may miss events until the store is read again.
    void reloadWanted();
    // Around replaceRows(): a page that shows a selection keeps it across the replacement.
    void rowsAboutToBeReplaced();
    void rowsReplaced();
    void countersChanged();
    // Levels, popup fields or date patterns changed (options page saved).
    void settingsChanged();
    // The new stored events of one batch, in arrival order, for the popup thread; emitted only when
    // wantsPopupRows().
    void eventsForPopup(const std::vector<kp::EventRow>& rows);

private:
    static std::size_t index(Severity s) { return static_cast<std::size_t>(s); }

    EventTableModel events_{*this};
    SeverityCounts counters_{};
    EventTimeline timeline_;
    RecentLevels recent_;
    // Enough for the events of a reload's few seconds; a flood beyond it is in the files anyway.
    static constexpr std::size_t kArrivedDuringReloadLimit = 65536;
    bool reloading_ = false;
    std::vector<EventRow> arrivedDuringReload_; // oldest first
    SeverityLevels levels_{};
    std::int64_t iPopupEvents_ = 0;
    QString popupSound_;
    QStringList popupDisplayArray_;
    QStringList popupPlayArray_;
    bool desktopNotifications_ = false;
    bool trayKeepRunning_ = false;
    QString oldDateFormat_;
    QString newDateFormat_;
};

} // namespace kp

Q_DECLARE_METATYPE(kp::EventRow)
