/*
 * Keeps the console's event rows and their per-severity counters, timeline and recent levels in
 * step, along with the options the pages read. Store changes come in through applyBatch, which
 * turns Set and Remove into row changes and lets the rows plan the batch. Counters then follow
 * only the rows that the plan actually adds or removes, and the batch goes to the table model. A
 * reload runs from beginReload to replaceRows: events that arrive meanwhile are kept aside, and
 * those the new read lacks are put back on top. Each setter stores its fields and emits
 * settingsChanged.
 */
#include "core/ConsoleState.h"

#include "Settings.h"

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

// Whether date text `a` is the same second as `b` or later: whole seconds as decimal text, so a
// shorter text is an earlier time.
bool dateNotOlder(std::string_view a, std::string_view b) {
    // Example: "99" against "100" differs in size, 2 < 3, so it is older; "120" against "119" has
    // the same size and compares as text, so it is not older.
    return a.size() != b.size() ? a.size() > b.size() : a >= b;
}

} // namespace

// Registered so that signals carrying EventRow, such as eventsForPopup, can be queued. Then the
// defaults are loaded, as when there is no settings document.
ConsoleState::ConsoleState(QObject* parent) : QObject(parent) {
    qRegisterMetaType<kp::EventRow>();
    loadSettings(std::nullopt);
}

void ConsoleState::loadSettings(const std::optional<nlohmann::json>& document) {
    if (!document) {
        levels_ = kDefaultSeverityLevels;
        setPopupFields(0, {}, {}, {});
        desktopNotifications_ = false;
        trayKeepRunning_ = false;
        oldDateFormat_.clear();
        newDateFormat_.clear();
        events_.refresh();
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
    desktopNotifications_ = json_read::boolean(*document, "popupDesktopNotifications");
    trayKeepRunning_ = json_read::boolean(*document, "trayKeepRunning");
    oldDateFormat_ = QString::fromStdString(json_read::string(*document, "dateFormat"));
    // Both patterns are set equal on load, so no change between them shows; only setDateFormat
    // makes them differ.
    newDateFormat_ = oldDateFormat_;
    events_.refresh();
    Q_EMIT settingsChanged();
}

void ConsoleState::applyBatch(const std::vector<StoreChange>& changes) {
    std::vector<RowChange> rowChanges;
    rowChanges.reserve(changes.size());
    std::vector<EventRow> forPopup;
    // Read once before the loop, so every Set of one batch is judged by the same popup settings.
    const bool popups = wantsPopupRows();
    bool reload = false;
    for (const StoreChange& change : changes) {
        // A Reload entry is only noted: reloadWanted is emitted once after the loop, however many
        // Reload entries the batch holds.
        if (change.kind == StoreChange::Kind::Reload) {
            reload = true;
            continue;
        }
        if (change.kind == StoreChange::Kind::Other) {
            continue;
        }
        EventRow row(change.Date, change.Priority, change.Host, change.Message);
        if (change.kind == StoreChange::Kind::Set) {
            if (popups) {
                forPopup.push_back(row);
            }
            // Set rows are also kept aside during a reload, up to the limit; any beyond it are
            // still added but not kept aside.
            if (reloading_ && arrivedDuringReload_.size() < kArrivedDuringReloadLimit) {
                arrivedDuringReload_.push_back(row);
            }
            rowChanges.push_back({RowChange::Kind::Add, std::move(row)});
        } else {
            rowChanges.push_back({RowChange::Kind::Remove, std::move(row)});
        }
    }
    if (reload) {
        Q_EMIT reloadWanted();
    }
    if (rowChanges.empty()) {
        return;
    }
    // The plan decides which rows really go in or out; for example, a Remove without an equal row
    // yields nothing. The removed row numbers are read below while rows() still holds them, which
    // is why the counters change before events_.apply.
    RowBatch batch = rows().plan(std::move(rowChanges));
    const bool changed = !batch.removed.empty() || !batch.added.empty();
    for (const std::size_t row : batch.removed) {
        --counters_[index(rows()[row].severity())];
        timeline_.count(rows()[row].date(), rows()[row].severity(), -1);
        recent_.count(rows()[row].date(), rows()[row].severity(), -1);
    }
    for (const EventRow& row : batch.added) {
        ++counters_[index(row.severity())];
        timeline_.count(row.date(), row.severity(), 1);
        recent_.count(row.date(), row.severity(), 1);
    }
    events_.apply(std::move(batch));
    // countersChanged is emitted only when the plan changed something. The popup rows come from
    // the Set entries themselves, whatever the plan did with them.
    if (changed) {
        Q_EMIT countersChanged();
    }
    if (!forPopup.empty()) {
        Q_EMIT eventsForPopup(forPopup);
    }
}

// Empty input returns without a signal.
void ConsoleState::addLoadedRows(EventRows&& rows) {
    if (rows.empty()) {
        return;
    }
    for (const EventRow& row : rows) {
        ++counters_[index(row.severity())];
        timeline_.count(row.date(), row.severity(), 1);
        recent_.count(row.date(), row.severity(), 1);
    }
    events_.appendBottom(std::move(rows));
    Q_EMIT countersChanged();
}

void ConsoleState::beginReload() {
    reloading_ = true;
    arrivedDuringReload_.clear();
}

void ConsoleState::replaceRows(EventRows&& loaded) {
    reloading_ = false;
    // Loaded rows come newest first: an arrived event the read holds is among the loaded rows at
    // the top whose dates are not older than its own.
    auto heldByRead = [&](const EventRow& row) {
        // With the loaded rows newest first, the search stops at the first one older than the
        // arrived row. Example: loaded dates "120", "119", "118" and an arrived row at "119": the
        // first two rows are compared, and "118" ends the search with false.
        for (const EventRow& candidate : loaded) {
            if (!dateNotOlder(candidate.date(), row.date())) {
                return false;
            }
            if (candidate == row) {
                return true;
            }
        }
        return false;
    };
    std::vector<EventRow> missed;
    // arrivedDuringReload_ is oldest first and each pushTop goes above the last one, so the newest
    // missed row ends on top.
    for (EventRow& row : arrivedDuringReload_) {
        if (!heldByRead(row)) {
            missed.push_back(std::move(row));
        }
    }
    arrivedDuringReload_.clear();
    for (EventRow& row : missed) {
        loaded.pushTop(std::move(row));
    }
    Q_EMIT rowsAboutToBeReplaced();
    if (!rows().empty()) {
        // All rows are erased as one range. The empty case is skipped, since size() - 1 would wrap
        // around.
        events_.eraseRows({{0, rows().size() - 1}});
    }
    // The counters and the timeline are rebuilt from nothing over the loaded rows, which now
    // include the missed ones put back on top.
    counters_ = {};
    timeline_.clear();
    for (const EventRow& row : loaded) {
        ++counters_[index(row.severity())];
        timeline_.count(row.date(), row.severity(), 1);
    }
    events_.appendBottom(std::move(loaded));
    Q_EMIT countersChanged();
    Q_EMIT rowsReplaced();
}

void ConsoleState::removeRowAt(std::size_t index) {
    removeRows({{index, index}});
}

void ConsoleState::removeRows(const std::vector<RowRange>& ranges) {
    std::vector<RowRange> valid;
    for (const RowRange& range : ranges) {
        // A range is kept only if it is ordered, lies within the rows, and starts above the last
        // range kept. With 20 rows, {5,7}, {6,9}, {10,10} keep {5,7} and {10,10}; the others are
        // dropped without notice.
        if (range.first <= range.last && range.last < rows().size() &&
            (valid.empty() || range.first > valid.back().last)) {
            valid.push_back(range);
        }
    }
    if (valid.empty()) {
        return;
    }
    for (const RowRange& range : valid) {
        // The counters are lowered before eraseRows, while rows() still holds these rows.
        for (std::size_t row = range.first; row <= range.last; ++row) {
            --counters_[index(rows()[row].severity())];
            timeline_.count(rows()[row].date(), rows()[row].severity(), -1);
            recent_.count(rows()[row].date(), rows()[row].severity(), -1);
        }
    }
    events_.eraseRows(valid);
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

void ConsoleState::setDesktopNotifications(bool on) {
    desktopNotifications_ = on;
    Q_EMIT settingsChanged();
}

void ConsoleState::setTrayKeepRunning(bool on) {
    trayKeepRunning_ = on;
    Q_EMIT settingsChanged();
}

void ConsoleState::setDateFormat(const QString& dateFormat) {
    // The pattern in force becomes the old one: after setDateFormat("A") and then
    // setDateFormat("B"), old is "A" and new is "B".
    oldDateFormat_ = newDateFormat_;
    newDateFormat_ = dateFormat;
    Q_EMIT settingsChanged();
}

} // namespace kp
