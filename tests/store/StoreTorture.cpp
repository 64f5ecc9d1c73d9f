/*
 * Runs store torture rounds against the built server and checks the store's promises from outside.
 * Each round seeds an old day file and starts a ServerProcess. A PacedSender then streams numbered
 * "live N" events while the server runs, and the round ends in one of four ways, some of them by
 * SIGKILL, sometimes during a file rewrite by the server or by a separate deleting helper. After
 * each ending, observe reads every store file into an Observation keyed by message, and check
 * compares it with the sets Torture keeps across rounds: seeds_, everStored_, mustStore_, deleted_
 * and removed_. Every breach becomes a line in report_.problems, and finish does one last clean
 * run before the final checks.
 */
#include "StoreTorture.h"

#include "Net.h"
#include "PrivateBus.h"
#include "ServerProcess.h"
#include "Settings.h"
#include "SettingsDocument.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "TempDir.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#ifndef KP_STORE_DELETE
#error "KP_STORE_DELETE must name the deleting helper"
#endif

namespace kp::test {
namespace {

using namespace std::chrono_literals;

// Seconds in a day, used to date each round's seed file at least ten days back.
constexpr double kDay = 86400;
// Messages with this prefix come from the PacedSender; those with kOld come from seeded lines, and
// observe and check tell them apart by prefix.
constexpr std::string_view kLive = "live ";
constexpr std::string_view kOld = "old ";

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Converts in local time, so the name follows the local calendar day of the given moment.
std::string dayFileName(double seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.log", &local);
    return name;
}

std::string liveMessage(long number) {
    return std::string(kLive) + std::to_string(number);
}

// Sends "<13>live N" for N in [first, first + count) at a steady rate, from a thread of its own.
class PacedSender {
public:
    // The thread starts in the constructor, and next_ starts at first so that next() minus first
    // is always the number already sent.
    PacedSender(std::uint16_t port, long first, long count, int perSecond) : next_(first) {
        thread_ = std::thread([this, port, first, count, perSecond] {
            UdpSender sender(port);
            const auto start = std::chrono::steady_clock::now();
            for (long i = first; i < first + count && !stop_; ++i) {
                // Sends are scheduled from a fixed start, so a slow send does not push back the
                // ones after it. At 2000 per second, number first + 10 is due 10 * 1'000'000 /
                // 2000 = 5000 µs after start.
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds((i - first) * 1'000'000 / perSecond));
                // A server being killed refuses some: those are the datagrams lost in flight.
                refused_ += sender.send("<13>" + liveMessage(i)) ? 0 : 1;
                // Advanced whether or not the send was refused, so Tally counts refused datagrams
                // as sent; they then show up in lostInFlight.
                next_ = i + 1;
            }
        });
    }
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;
    ~PacedSender() { stop(); }

    // Sets the flag the loop checks before each send. join alone waits for the whole count to go
    // out.
    void stop() {
        stop_ = true;
        join();
    }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The first number not sent yet.
    [[nodiscard]] long next() const { return next_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> next_;
    std::atomic<long> refused_{0};
    std::thread thread_;
};

// Like waitUntil, for conditions that read the whole store: checked less often.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The store as a reader finds it, by message ("live N", "old K"), which is unique per event.
struct Observation {
    // The number of valid lines carrying each message. More than one means a duplicate, even
    // across files.
    std::map<std::string, int> copies;
    // The last line and file seen for each message. deleteLines writes these lines out and groups
    // the messages by file.
    std::map<std::string, std::string> lineOf;
    std::map<std::string, std::string> fileOf;
    // Each entry is "file: \"first 120 bytes\"". It holds lines that are neither a User.Notice
    // live event nor byte for byte the line seeded for their message.
    std::vector<std::string> malformed;
    std::vector<std::string> tails; // files whose last bytes are not a whole line
    std::vector<std::string> temps; // temporary files of rewrites
    // The greatest name of a file holding live lines; day file names sort by date, so this is the
    // latest day.
    std::string newestLiveFile;

    [[nodiscard]] int count(const std::string& message) const {
        const auto found = copies.find(message);
        return found == copies.end() ? 0 : found->second;
    }
};

struct Seed {
    // The exact bytes written, which observe requires a stored seed line to match.
    std::string line; // with its line feed
    std::string file;
    // True for the even-numbered lines of each seed, which are written as User.Error.
    bool expires = false; // of a severity whose age limit it has passed
};

// Waits up to `timeout` for the process to end by itself, then returns Process::stop's result,
// which deleteLines reads as a wait status.
int waitForExit(Process& process, std::chrono::milliseconds timeout) {
    waitUntil([&] { return !process.running(); }, timeout);
    return process.stop();
}

class Torture {
public:
    // data_ is built from scratch_, which works because scratch_ is declared before data_. The
    // environment passes the rewrite pause to every spawned server and helper.
    explicit Torture(const TortureOptions& options)
        : options_(options),
          data_(scratch_.file("data")), environment_{{"KESTRELPOINT_TEST_REWRITE_PAUSE_US",
                                                      std::to_string(options.rewritePauseUs)}} {}

    TortureReport run() {
        std::filesystem::create_directories(data_);
        writeSettings();
        // Rounds stop early once 20 problems pile up, but finish still runs.
        for (int round = 0; round < options_.rounds && report_.problems.size() < 20; ++round) {
            runRound(round);
        }
        finish();
        return std::move(report_);
    }

private:
    void writeSettings() {
        // Old "Error" events go after a day; nothing else ever goes by age.
        nlohmann::json document = defaultSettingsDocument();
        for (std::size_t i = 0; i < kSeverityCount; ++i) {
            document[kRemovalKeys[i]] = i == static_cast<std::size_t>(Severity::Error) ? 1 : 0;
            document[kRemovalUnitKeys[i]] = 2;
        }
        // A failed write is only recorded; the rounds still run.
        if (!writeSettingsDocument(data_ + "/Kestrelpoint.ini", document)) {
            problem("cannot write the settings document");
        }
    }

    // A day file of a day long past, written while the server is down: every other line is an
    // "Error" event past its age.
    std::string seed(int round) {
        // (10 + round) days back, so each round seeds a different day. The line timestamps are
        // date, date + 1 and onwards, so with 2000 lines per round, 1000 are User.Error and 1000
        // User.Notice.
        const double date = nowSeconds() - (10 + round) * kDay;
        std::string file = dayFileName(date);
        std::string content;
        for (int i = 0; i < options_.seededPerRound; ++i) {
            const std::string message = std::string(kOld) + std::to_string(nextSeed_++);
            const bool expires = i % 2 == 0;
            std::string line;
            appendStoreLine(line, std::to_string(static_cast<long long>(date) + i),
                            expires ? "User.Error" : "User.Notice", "10.1.2.3", message);
            content += line;
            seeds_[message] = Seed{line, file, expires};
        }
        // Appended in binary, so each line's bytes stay exactly as in Seed::line.
        std::ofstream(data_ + "/" + file, std::ios::binary | std::ios::app) << content;
        return file;
    }

    Observation observe() const {
        Observation seen;
        for (const auto& entry : std::filesystem::directory_iterator(data_)) {
            const std::string name = entry.path().filename().string();
            // Temp names are noted before the store-name filter, because a rewrite's temporary
            // file is not itself a store file.
            if (isRewriteTempName(name)) {
                seen.temps.push_back(name);
            }
            if (!isStoreFileName(name) || !entry.is_regular_file()) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            std::string_view content = text.view();
            while (!content.empty()) {
                const auto nl = content.find('\n');
                if (nl == std::string_view::npos) {
                    seen.tails.push_back(name); // an append in flight, or one a kill cut short
                    break;
                }
                const std::string_view line = content.substr(0, nl);
                content.remove_prefix(nl + 1);
                const auto event = parseStoreLine(line);
                const std::string message = event ? std::string(event->Message) : std::string();
                const bool live = event && message.starts_with(kLive) && event->Priority == "User.Notice";
                const auto seed = seeds_.find(message);
                // A line that does not parse also lands here, unless its bytes match a seeded line
                // exactly.
                if (!live && (seed == seeds_.end() || seed->second.line != std::string(line) + "\n")) {
                    seen.malformed.push_back(name + ": \"" + std::string(line.substr(0, 120)) + "\"");
                    continue;
                }
                ++seen.copies[message];
                seen.lineOf[message] = std::string(line);
                seen.fileOf[message] = name;
                if (live) {
                    seen.newestLiveFile = std::max(seen.newestLiveFile, name);
                }
            }
        }
        return seen;
    }

    // What must hold at any moment no writer is in the middle of a deletion.
    void check(const Observation& seen, const std::string& when) {
        for (const auto& [message, copies] : seen.copies) {
            if (copies > 1) {
                problem(when + ": \"" + message + "\" stored " + std::to_string(copies) + " times");
            }
        }
        for (const std::string& line : seen.malformed) {
            problem(when + ": malformed line in " + line);
        }
        for (const std::string& message : deleted_) {
            if (seen.count(message) > 0) {
                problem(when + ": deleted \"" + message + "\" is back");
            }
        }
        for (const auto& [message, seed] : seeds_) {
            const bool present = seen.count(message) > 0;
            if (seed.expires) {
                if (present && removed_.contains(message)) {
                    problem(when + ": \"" + message + "\", removed by age, is back");
                } else if (!present) {
                    removed_.insert(message);
                }
            } else if (!present && !deleted_.contains(message)) {
                problem(when + ": kept \"" + message + "\" is gone");
            }
        }
        for (const std::string& message : everStored_) {
            if (seen.count(message) == 0 && !deleted_.contains(message)) {
                problem(when + ": stored \"" + message + "\" is gone");
            }
        }
        for (const auto& [message, copies] : seen.copies) {
            if (message.starts_with(kLive)) {
                everStored_.insert(message);
            }
        }
    }

    // A deletion or a removal pass that was killed: of each file, its lines went all or none.
    void checkWholeOrNothing(const Observation& seen,
                             const std::map<std::string, std::vector<std::string>>& byFile,
                             const std::string& what) {
        // With five targets in a file and two still present, this reports "took 3 of its 5 lines
        // out of" that file.
        for (const auto& [file, messages] : byFile) {
            const auto present = std::count_if(messages.begin(), messages.end(),
                                               [&](const std::string& m) { return seen.count(m) > 0; });
            if (present != 0 && present != static_cast<std::ptrdiff_t>(messages.size())) {
                problem(what + " took " +
                        std::to_string(messages.size() - static_cast<std::size_t>(present)) + " of its " +
                        std::to_string(messages.size()) + " lines out of " + file);
            }
        }
    }

    // Lines for the deleting process: some stored live events and, unless `liveOnly`, some old
    // lines that no age limit takes.
    std::vector<std::string> chooseTargets(const Observation& seen, bool liveOnly) const {
        std::vector<std::string> targets;
        int k = 0;
        // k counts only eligible messages, because the && stops before ++k otherwise. An eligible
        // live message is taken when that running count is a multiple of 13, a kept seed when it
        // is a multiple of 97. Expiring seeds are never targets, so a deletion never competes with
        // removal by age for the same line.
        for (const auto& [message, line] : seen.lineOf) {
            const bool live = message.starts_with(kLive);
            // at() finds every non-live message here, since observe records only live lines and
            // seeded ones in lineOf.
            const bool keptSeed = !live && !seeds_.at(message).expires;
            if ((live || (keptSeed && !liveOnly)) && !deleted_.contains(message) &&
                ++k % (live ? 13 : 97) == 0) {
                targets.push_back(message);
            }
        }
        return targets;
    }

    // Runs the console's deletion in another process. Killed when `killInFile` is given, as soon as
    // its rewrite of that file is under way.
    void deleteLines(const Observation& seen, const std::vector<std::string>& targets,
                     const std::string& killInFile) {
        if (targets.empty()) {
            return;
        }
        const std::string list = scratch_.file("targets");
        {
            std::ofstream out(list, std::ios::trunc);
            for (const std::string& message : targets) {
                // The helper gets each target as its full stored line, one per line, in the file
                // passed after data_.
                out << seen.lineOf.at(message) << "\n";
            }
        }
        Process helper({KP_STORE_DELETE, data_, list}, environment_);
        if (!killInFile.empty()) {
            // The helper is killed only if the rewrite's temporary file showed up while it was
            // still running. If it finished first, the deletion counts as complete in the check
            // below.
            if (waitForTemp(killInFile, &helper)) {
                helper.signal(SIGKILL);
                ++report_.killedRewrites;
            }
            waitForExit(helper, 60s);
            std::map<std::string, std::vector<std::string>> byFile;
            for (const std::string& message : targets) {
                byFile[seen.fileOf.at(message)].push_back(message);
            }
            const Observation after = observe();
            checkWholeOrNothing(after, byFile, "a killed deletion");
            // After a kill, only the targets actually gone count as deleted. The check above has
            // already required all or none of each file's targets to be gone.
            for (const std::string& message : targets) {
                if (after.count(message) == 0) {
                    deleted_.insert(message);
                    ++report_.deleted;
                }
            }
            return;
        }
        const int status = waitForExit(helper, 120s);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            problem("the deletion of " + std::to_string(targets.size()) + " lines ended with status " +
                    std::to_string(status));
        }
        // A completed deletion marks all its targets deleted; check then reports any of them that
        // is still present.
        deleted_.insert(targets.begin(), targets.end());
        report_.deleted += targets.size();
    }

    // Waits until a rewrite of `file` has its temporary file, while `process` runs.
    bool waitForTemp(const std::string& file, Process* process) const {
        // With file "2020-01-01.log" the temporary file must start with
        // ".2020-01-01.log.rewrite-".
        const std::string prefix = "." + file + ".rewrite-";
        return waitUntil(
                   [&] {
                       if (process != nullptr && !process->running()) {
                           return true;
                       }
                       for (const auto& entry : std::filesystem::directory_iterator(data_)) {
                           if (entry.path().filename().string().starts_with(prefix)) {
                               return true;
                           }
                       }
                       return false;
                   },
                   10s) &&
               (process == nullptr || process->running());
    }

    // Waits until every event of [from, to) is stored or deleted.
    bool waitForStore(long from, long to) const {
        return pollUntil(
            [&] {
                const Observation seen = observe();
                for (long i = from; i < to; ++i) {
                    const std::string message = liveMessage(i);
                    // A deleted event counts as done, so deletions during the round do not make
                    // this wait time out.
                    if (seen.count(message) == 0 && !deleted_.contains(message)) {
                        return false;
                    }
                }
                return true;
            },
            60s);
    }

    void runRound(int round) {
        // Four endings: SIGTERM once the store caught up; SIGKILL while events arrive; SIGKILL during
        // the removal pass's rewrite; the deleting process killed in its rewrite, then SIGTERM.
        const int ending = round % 4;
        const std::string seedFile = seed(round);
        ServerProcess server(bus_.address(), data_, environment_);
        if (!server.waitUntilReady(20s)) {
            problem("round " + std::to_string(round) + ": the server did not start: " + server.errorOutput());
            return;
        }
        const long first = nextLive_;
        const long count = options_.eventsPerRound;
        nextLive_ += count;
        PacedSender sender(server.port(), first, count, options_.eventsPerSecond);
        const std::string name = "round " + std::to_string(round);
        // Declared after sender, so its destructor runs first on every return, including the early
        // one in ending 2, and adds next() - first to report_.sent.
        struct Tally { // on every way out of the round
            TortureReport& report;
            PacedSender& sender;
            long first;
            ~Tally() { report.sent += static_cast<std::size_t>(sender.next() - first); }
        } const tally{report_, sender, first};

        // The started server's removal pass rewrites this round's seed file. The kill comes after
        // the temporary file is seen or after 10 s, and the seed file's expiring lines must then
        // be all present or all gone.
        if (ending == 2) {
            std::map<std::string, std::vector<std::string>> expiring;
            for (const auto& [message, seed] : seeds_) {
                if (seed.file == seedFile && seed.expires) {
                    expiring[seedFile].push_back(message);
                }
            }
            const bool inRewrite = waitForTemp(seedFile, nullptr);
            report_.killedRewrites += inRewrite ? 1 : 0;
            server.process().signal(SIGKILL);
            waitForExit(server.process(), 10s);
            sender.stop();
            const Observation seen = observe();
            checkWholeOrNothing(seen, expiring, name + ": a killed removal pass");
            check(seen, name + " (killed in a removal)");
            log(name +
                (inRewrite ? ": SIGKILL in the removal pass's rewrite of " : ": SIGKILL (no rewrite seen) ") +
                seedFile);
            return;
        }

        // Waits until a third of the round's events have gone out; with 2000 per round, that is
        // first + 666.
        waitUntil([&] { return sender.next() >= first + count / 3; }, 60s);
        if (ending == 1) {
            server.process().signal(SIGKILL);
            waitForExit(server.process(), 10s);
            sender.stop();
        }
        Observation seen = observe();
        check(seen, name);
        // Ending 3 targets only live events and kills the helper once it is rewriting the newest
        // day file holding live lines.
        deleteLines(seen, chooseTargets(seen, ending == 3),
                    ending == 3 ? seen.newestLiveFile : std::string());
        // Only a round stopped by SIGTERM after the store caught up adds its events to mustStore_;
        // killed rounds may lose datagrams in flight.
        if (ending == 0) {
            sender.join();
            if (!waitForStore(first, first + count)) {
                problem(name + ": events sent to a running server were not all stored");
            }
            for (long i = first; i < first + count; ++i) {
                mustStore_.insert(liveMessage(i));
            }
        }
        if (ending != 1) {
            server.process().signal(SIGTERM);
            waitForExit(server.process(), 10s);
            sender.stop();
        }
        seen = observe();
        check(seen, name + " (stopped)");
        // The third entry is empty because ending 2 returns earlier with its own log line.
        static constexpr const char* kEndings[] = {"SIGTERM after the store caught up",
                                                   "SIGKILL while events arrived", "",
                                                   "deletion killed in its rewrite, then SIGTERM"};
        log(name + ": " + kEndings[ending] + ", " + std::to_string(everStored_.size()) +
            " live events stored so far; the server said: " + server.errorOutput());
    }

    // A last clean run: the removal pass finishes what killed ones left, then everything is checked.
    void finish() {
        ServerProcess server(bus_.address(), data_, environment_);
        if (!server.waitUntilReady(20s)) {
            problem("the last start failed: " + server.errorOutput());
            return;
        }
        const long first = nextLive_;
        nextLive_ += 100;
        // Counted up front, since this sender is joined in full and no Tally exists here.
        report_.sent += 100;
        PacedSender sender(server.port(), first, 100, options_.eventsPerSecond);
        sender.join();
        if (!waitForStore(first, first + 100)) {
            problem("the last events were not all stored");
        }
        for (long i = first; i < first + 100; ++i) {
            mustStore_.insert(liveMessage(i));
        }
        // Polls for up to 120 s until no rewrite temporary file is left and no expiring seed line
        // is present.
        const bool passDone = pollUntil(
            [&] {
                const Observation seen = observe();
                return seen.temps.empty() &&
                       std::none_of(seeds_.begin(), seeds_.end(), [&](const auto& seed) {
                           return seed.second.expires && seen.count(seed.first) > 0;
                       });
            },
            120s);
        server.process().signal(SIGTERM);
        waitForExit(server.process(), 10s);

        const Observation seen = observe();
        check(seen, "at the end");
        if (!passDone) {
            problem("the last removal pass did not take out every old line past its age");
        }
        for (const std::string& message : mustStore_) {
            if (seen.count(message) == 0 && !deleted_.contains(message)) {
                problem("\"" + message + "\", sent before a clean stop, was never stored");
            }
        }
        for (const std::string& file : seen.tails) {
            problem("at the end, " + file + " ends in a partial line");
        }
        for (const std::string& temp : seen.temps) {
            problem("at the end, the temporary file " + temp + " is left");
        }
        // One per live message present, however many copies it has; duplicates are reported by
        // check.
        for (const auto& [message, copies] : seen.copies) {
            report_.stored += message.starts_with(kLive) ? 1 : 0;
        }
        report_.removed = removed_.size();
        std::set<std::string> stored = everStored_;
        stored.insert(mustStore_.begin(), mustStore_.end());
        // Every live event ever seen stored or owed by a clean stop counts as stored. With 16100
        // sent and 16050 such events, 50 were lost in flight.
        report_.lostInFlight = report_.sent - stored.size();
        log("end: " + std::to_string(report_.sent) + " sent, " + std::to_string(report_.stored) +
            " stored, " + std::to_string(report_.deleted) + " deleted, " + std::to_string(report_.removed) +
            " removed by age, " + std::to_string(report_.lostInFlight) + " lost in flight, " +
            std::to_string(report_.killedRewrites) + " rewrites killed");
    }

    void problem(const std::string& text) { report_.problems.push_back(text); }

    void log(const std::string& text) const {
        if (options_.log != nullptr) {
            *options_.log << text << std::endl;
        }
    }

    TortureOptions options_;
    TempDir scratch_;
    PrivateBus bus_;
    std::string data_;
    std::map<std::string, std::string> environment_;
    long nextLive_ = 0;
    long nextSeed_ = 0;
    // Every seeded message across all rounds, with its exact line, file and expiry.
    std::map<std::string, Seed> seeds_;
    std::set<std::string> everStored_; // live events seen stored at some moment
    std::set<std::string> mustStore_;  // live events sent while nothing stopped the server
    std::set<std::string> deleted_;
    std::set<std::string> removed_; // old lines seen gone by age
    TortureReport report_;
};

} // namespace

// Each call builds a fresh Torture, with its own scratch directory, bus and data directory.
TortureReport runStoreTorture(const TortureOptions& options) {
    return Torture(options).run();
}

} // namespace kp::test
