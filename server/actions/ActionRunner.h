#pragma once

#include "DateFormatter.h"
#include "actions/ActionDispatcher.h"
#include "actions/CommandLauncher.h"
#include "actions/JournalAction.h"
#include "actions/JournalWriter.h"
#include "actions/WorkerPool.h"
#include "daemon/ErrorReporter.h"
#include "mail/MailJob.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kp {

class Forwarding;

// Runs the actions of accepted events. dispatch() runs on the receiving threads: it matches the
// actions, substitutes their texts and hands each piece of work to the lane of its kind, action
// after action, never waiting: commands to the command lane (CommandLauncher: a bounded number of
// running children and a bounded queue), mail to the mail sender (its own bounded workers) and
// journal entries to the journal lane (one worker, bounded queue). Each lane keeps the order of its
// own work; a full lane drops, counts and reports only its own work, so a slow command never
// delays a journal entry or a mail. Forwarded events are formatted and staged per target for the
// batch; endBatch() appends them to each target's queue on disk (Forwarding). Owned by the Daemon, which
// stops it after the receiver.
class ActionRunner final : public ActionDispatcher {
public:
    struct Limits {
        CommandLauncher::Limits commands;
        std::size_t journalQueueLimit = 1024; // journal entries waiting to be written
    };

    ActionRunner(ErrorReporter& reporter, MailSender& mail, std::unique_ptr<JournalWriter> journal,
                 Limits limits, Forwarding* forwarding = nullptr);
    ActionRunner(ErrorReporter& reporter, MailSender& mail, std::unique_ptr<JournalWriter> journal);
    ~ActionRunner() override;

    // Called from every receiving thread; the "$date" formatter they share is kept between calls.
    void dispatch(const Settings& settings, const AcceptedEvent& event) override;
    void endBatch() override;

    // Waits until every queued journal entry is written and every queued command has started and
    // ended (tests).
    void drain();
    [[nodiscard]] std::uint64_t commandsStarted() const { return commands_.started(); }
    [[nodiscard]] std::uint64_t commandsDropped() const { return commands_.dropped(); }
    [[nodiscard]] std::uint64_t journalDropped() const { return journalLane_.dropped(); }
    [[nodiscard]] std::uint64_t journalWritten() const {
        return journalWritten_.load(std::memory_order_relaxed);
    }

private:
    void writeJournal(const std::string& type, const std::string& text);
    std::string dateText(const Settings& settings, double instant);

    ErrorReporter& reporter_;
    MailSender& mail_;
    Forwarding* forwarding_; // none: "forwardEvent" is ignored
    std::unique_ptr<JournalWriter> journal_;
    JournalAction journalAction_;
    std::atomic<std::uint64_t> journalWritten_{0};
    // Rebuilt when the "dateFormat" setting changes; a formatter serves one caller at a time.
    std::mutex dateMutex_;
    std::optional<DateFormatter> dateFormatter_;
    std::string dateFormatterSetting_;
    CommandLauncher commands_;
    // Last, so it is stopped first: its worker uses the journal writer above.
    WorkerPool journalLane_;
};

} // namespace kp
