/*
 * Turns an accepted event into Work items, one for each matching action that has something to do,
 * and queues the list as one job on a single-worker pool. Placeholder values and the date text are
 * built lazily. The worker runs each item's command, mail and journal entry in that order and
 * reports command and journal failures through the reporter.
 */
#include "ActionRunner.h"

#include "EventFilter.h"
#include "Placeholders.h"

#include <cstring>

namespace kp {

// The event thread writes through journal_, which is initialised before it. The pool has one
// worker, so jobs run in the order they were submitted.
ActionRunner::ActionRunner(ErrorReporter& reporter, MailSender& mail, std::unique_ptr<JournalWriter> journal,
                           Limits limits)
    : reporter_(reporter), mail_(mail), journal_(std::move(journal)), eventThread_(*journal_),
      runThread_(limits.commands), pool_("actions", 1, limits.queueLimit, reporter) {}

ActionRunner::ActionRunner(ErrorReporter& reporter, MailSender& mail, std::unique_ptr<JournalWriter> journal)
    : ActionRunner(reporter, mail, std::move(journal), Limits{}) {}

ActionRunner::~ActionRunner() {
    // A worker waiting for a command slot gives up at once; the pool then runs out its queue.
    runThread_.stop();
}

std::string ActionRunner::dateText(const Settings& settings, double instant) {
    // The formatter is rebuilt only when it is absent or when the dateFormat setting differs from
    // the one it was built from. Events that share one format reuse it.
    if (!dateFormatter_ || dateFormatterSetting_ != settings.dateFormat) {
        dateFormatter_ = DateFormatter::display(settings.dateFormat);
        dateFormatterSetting_ = settings.dateFormat;
    }
    return dateFormatter_->format(instant);
}

void ActionRunner::dispatch(const Settings& settings, const AcceptedEvent& event) {
    const MatchView view{event.senderAddress, event.priority, event.message};
    std::vector<Work> work;
    std::optional<std::string> date;
    std::optional<PlaceholderValues> values; // built at the first matching action
    for (const ActionRecord& action : settings.actionsArray) {
        if (!isFilterMatch(action.criteria, view)) {
            continue;
        }
        // The date lambda captures date by reference, so the date is formatted at most once per
        // event, and only if the lambda is called.
        if (!values) {
            values.emplace(PlaceholderValues{event.host,
                                             [&]() -> std::string_view {
                                                 if (!date) {
                                                     date = dateText(settings, event.instant);
                                                 }
                                                 return *date;
                                             },
                                             event.priority, event.message});
        }
        Work w;
        // A command counts only when it is present and non-empty; its arguments are substituted
        // for each action.
        if (action.runCommand && action.runCommand->Command && !action.runCommand->Command->empty()) {
            w.command = CommandRequest{*action.runCommand->Command,
                                       substitutePlaceholders(action.runCommand->Arguments, *values),
                                       action.runCommand->Environment};
        }
        // The subject and body come from the shared settings templates, not from the action, and
        // mail is sent only when there is at least one recipient.
        if (action.sendEmail && action.sendEmail->Recipients && !action.sendEmail->Recipients->empty()) {
            w.mail = MailJob{*action.sendEmail->Recipients,
                             substitutePlaceholders(settings.formatSubject, *values),
                             substitutePlaceholders(settings.formatBody, *values), false};
        }
        // A journal entry needs a type that journalPriority accepts; entries with other types are
        // skipped.
        if (action.setEvent && action.setEvent->Type &&
            EventThread::journalPriority(*action.setEvent->Type)) {
            w.journal = JournalRequest{*action.setEvent->Type,
                                       substitutePlaceholders(action.setEvent->Format, *values)};
        }
        // Actions that yield nothing are left out, and no job is queued when none remain.
        if (w.command || w.mail || w.journal) {
            work.push_back(std::move(w));
        }
    }
    if (!work.empty()) {
        (void)pool_.submit([this, work = std::move(work)]() mutable { perform(work); });
    }
}

void ActionRunner::perform(std::vector<Work>& work) {
    for (Work& w : work) {
        if (w.command) {
            const auto result = runThread_.start(*w.command);
            if (result.outcome == RunThread::Outcome::Failed) {
                reporter_.report("command",
                                 "Failed to run " + w.command->command + ": " + std::strerror(result.error));
            } else if (result.outcome == RunThread::Outcome::Busy) {
                // With maxRunning 4, the report ends with "4 commands are still running, dropping
                // this one".
                reporter_.report("command-busy", "Failed to run " + w.command->command + ": " +
                                                     std::to_string(runThread_.limits().maxRunning) +
                                                     " commands are still running, dropping this one");
            }
        }
        if (w.mail) {
            mail_.send(std::move(*w.mail));
        }
        if (w.journal) {
            // write returns a negated errno on failure, so -rc is the code passed to strerror.
            if (const int rc = eventThread_.write(w.journal->type, w.journal->text); rc < 0) {
                reporter_.report("journal",
                                 std::string("Failed to write journal entry: ") + std::strerror(-rc));
            }
        }
    }
}

void ActionRunner::drain() {
    // The queue is emptied first, because queued jobs can still start commands that waitIdle must
    // then wait for.
    pool_.drain();
    runThread_.waitIdle();
}

} // namespace kp
