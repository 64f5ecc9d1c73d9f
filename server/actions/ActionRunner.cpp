/*
 * Carries out the actions that match one accepted event. dispatch() walks the settings' actions in
 * order, tests each one's criteria against the sender address, priority and message, and hands
 * every matching action's work to its own outlet: commands to the command runner, mails to the
 * mail sender, journal entries to a queued lane, and forwards to the forwarding stage. Placeholder
 * values and the formatted date are built once per event and shared by all matching actions.
 * endBatch() sends out the staged forwards, and drain() waits for the journal lane and the
 * commands.
 */
#include "actions/ActionRunner.h"

#include "EventFilter.h"
#include "actions/Placeholders.h"
#include "forward/Forwarding.h"

#include <cstring>

namespace kp {

// journalAction_ is built on the writer that journal_ owns, so journal_ must be declared before
// it, since members are initialised in declaration order.
ActionRunner::ActionRunner(ErrorReporter& reporter, MailSender& mail, std::unique_ptr<JournalWriter> journal,
                           Limits limits, Forwarding* forwarding)
    : reporter_(reporter), mail_(mail), forwarding_(forwarding), journal_(std::move(journal)),
      journalAction_(*journal_), commands_(limits.commands, reporter),
      journalLane_("journal", 1, limits.journalQueueLimit, reporter) {}

// Delegates with default limits and leaves the forwarding parameter to its default.
ActionRunner::ActionRunner(ErrorReporter& reporter, MailSender& mail, std::unique_ptr<JournalWriter> journal)
    : ActionRunner(reporter, mail, std::move(journal), Limits{}) {}

ActionRunner::~ActionRunner() = default;

std::string ActionRunner::dateText(const Settings& settings, double instant) {
    // dispatch runs on several receiving threads at once, so the cached formatter and the format
    // it was built for are guarded together.
    std::lock_guard lock(dateMutex_);
    // The formatter is rebuilt only when the date-format setting differs from the one it was made
    // for, so a reload takes effect at the next event.
    if (!dateFormatter_ || dateFormatterSetting_ != settings.dateFormat) {
        dateFormatter_ = DateFormatter::display(settings.dateFormat);
        dateFormatterSetting_ = settings.dateFormat;
    }
    return dateFormatter_->format(instant);
}

void ActionRunner::dispatch(const Settings& settings, const AcceptedEvent& event) {
    const MatchView view{event.senderAddress, event.priority, event.message};
    std::optional<std::string> date;
    std::optional<PlaceholderValues> values; // built at the first matching action
    Forwarding::EventTargets forwardedTo;    // one copy of the event per target
    for (std::size_t index = 0; index < settings.actionsArray.size(); ++index) {
        const ActionRecord& action = settings.actionsArray[index];
        if (!isFilterMatch(action.criteria, view)) {
            continue;
        }
        if (!values) {
            // The date is formatted lazily and then kept, so three matching actions that all use
            // "$date" call dateText once, and none at all if no placeholder asks for it.
            values.emplace(PlaceholderValues{event.host,
                                             [&]() -> std::string_view {
                                                 if (!date) {
                                                     date = dateText(settings, event.instant);
                                                 }
                                                 return *date;
                                             },
                                             event.priority, event.message});
        }
        // Each lane counts and reports what it drops; the receiver goes on either way.
        if (action.runCommand && action.runCommand->Command && !action.runCommand->Command->empty()) {
            commands_.submit(CommandRequest{*action.runCommand->Command,
                                            substitutePlaceholders(action.runCommand->Arguments, *values),
                                            action.runCommand->Environment});
        }
        if (action.sendEmail && action.sendEmail->Recipients && !action.sendEmail->Recipients->empty()) {
            mail_.send(MailJob{*action.sendEmail->Recipients,
                               substitutePlaceholders(settings.formatSubject, *values),
                               substitutePlaceholders(settings.formatBody, *values), false});
        }
        if (action.setEvent && action.setEvent->Type &&
            JournalAction::journalPriority(*action.setEvent->Type)) {
            // The type and the substituted text are captured by value, because the event's views
            // are valid only during dispatch and the lane may run the write later.
            journalLane_.submit([this, type = *action.setEvent->Type,
                                 text = substitutePlaceholders(action.setEvent->Format, *values)] {
                writeJournal(type, text);
            });
        }
        if (action.forwardEvent && forwarding_ != nullptr) {
            forwarding_->stage(settings, index, event, forwardedTo);
        }
    }
}

void ActionRunner::endBatch() {
    if (forwarding_ != nullptr) {
        forwarding_->endBatch();
    }
}

void ActionRunner::writeJournal(const std::string& type, const std::string& text) {
    // A negative result is taken as a negated errno. Only successful writes are counted, with a
    // relaxed increment that orders nothing else.
    if (const int rc = journalAction_.write(type, text); rc < 0) {
        reporter_.report("journal", std::string("Failed to write journal entry: ") + std::strerror(-rc));
    } else {
        journalWritten_.fetch_add(1, std::memory_order_relaxed);
    }
}

void ActionRunner::drain() {
    // Waits for the queued journal writes first, then for every started command to end.
    journalLane_.drain();
    commands_.waitIdle();
}

} // namespace kp
