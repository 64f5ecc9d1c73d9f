#pragma once

#include "PipeMessage.h"
#include "UniqueFd.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsHolder.h"
#include "daemon/StopSignal.h"
#include "mail/MailJob.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kp {

// The command pipe of the data directory: reads the messages the console writes to it and runs
// their commands, "read" (reload the settings document) and "email" (send a test mail). Makes the
// pipe when it is missing and makes it anew when it is deleted, retrying every few seconds when it
// cannot. Owned by the Daemon; its loop runs on a thread of its own between start() and stop().
class CommandPipe {
public:
    // `opened` is called once the pipe is open for reading, each time it is (re)opened; `reloaded`
    // after each "read", once the new settings are in force.
    CommandPipe(SettingsHolder& settings, MailSender& mail, ErrorReporter& reporter,
                std::function<void()> opened = {}, std::function<void()> reloaded = {});
    CommandPipe(const CommandPipe&) = delete;
    CommandPipe& operator=(const CommandPipe&) = delete;
    // Stops and joins.
    ~CommandPipe();

    void start();
    // Ends the loop, also in a retry pause, and joins.
    void stop();

    // Handles what one writer (or several in quick succession) wrote to the pipe, as a whole.
    void handleMessage(std::string_view bytes);

private:
    void run();
    // Reads and handles what is there; when every writer is gone, opens the pipe anew into `fd`.
    void readAvailable(UniqueFd& fd);
    // Runs the command of each message, in order, and empties `messages`.
    void handleCommands(std::vector<std::string>& messages);
    void sendEmail(const nlohmann::json& message);
    void reportSkipped(const PipeMessageSplitter::Counts& counts);
    bool createPipe();
    UniqueFd openPipe();

    SettingsHolder& settings_;
    MailSender& mail_;
    ErrorReporter& reporter_;
    std::function<void()> opened_;
    std::function<void()> reloaded_;
    std::string path_;
    PipeMessageSplitter splitter_;
    std::vector<std::string> messages_;
    StopSignal stop_;
    std::thread thread_;
};

} // namespace kp
