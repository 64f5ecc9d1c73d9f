#pragma once

#include "ActionDispatcher.h"
#include "DateFormatter.h"
#include "ErrorReporter.h"
#include "EventThread.h"
#include "JournalWriter.h"
#include "MailJob.h"
#include "RunThread.h"
#include "WorkerPool.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kp {

// Runs the actions of accepted events. dispatch() runs on the receiver thread: it matches the
// actions, substitutes their texts and queues one job per event, never waiting. One action worker
// takes the jobs in order and, action after action, starts the command, hands the mail to the
// sender and writes the journal entry; keeping a single worker keeps that order across events too.
// The queue is bounded: when it is full the event's work is dropped, counted and reported. Owned by
// the SettingsPipe for the life of the process.
class ActionRunner final : public ActionDispatcher {
public:
    struct Limits {
        std::size_t queueLimit = 1024; // events whose work waits for the worker
        RunThread::Limits commands;
    };

    ActionRunner(ErrorReporter& reporter, MailSender& mail, std::unique_ptr<JournalWriter> journal,
                 Limits limits);
    ActionRunner(ErrorReporter& reporter, MailSender& mail, std::unique_ptr<JournalWriter> journal);
    ~ActionRunner() override;

    // Called from one thread at a time (the receiver): the "$date" formatter is kept between calls.
    void dispatch(const Settings& settings, const AcceptedEvent& event) override;

    // Waits until queued work is done and every started command has ended (tests).
    void drain();
    [[nodiscard]] std::uint64_t dropped() const { return pool_.dropped(); }
    [[nodiscard]] std::uint64_t commandsStarted() const { return runThread_.started(); }

private:
    struct JournalRequest {
        std::string type;
        std::string text;
    };
    struct Work {
        std::optional<CommandRequest> command;
        std::optional<MailJob> mail;
        std::optional<JournalRequest> journal;
    };

    void perform(std::vector<Work>& work);
    std::string dateText(const Settings& settings, double instant);

    ErrorReporter& reporter_;
    MailSender& mail_;
    std::unique_ptr<JournalWriter> journal_;
    EventThread eventThread_;
    RunThread runThread_;
    // Receiver thread only: rebuilt when the "dateFormat" setting changes.
    std::optional<DateFormatter> dateFormatter_;
    std::string dateFormatterSetting_;
    // Last, so it is stopped first: its worker uses everything above.
    WorkerPool pool_;
};

} // namespace kp
