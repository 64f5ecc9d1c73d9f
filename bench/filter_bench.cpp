// Cost per received event of the filter decision and of action matching when no action fires:
// the work the receiver does for every datagram.
#include "EventFilter.h"
#include "actions/ActionRunner.h"

#include <benchmark/benchmark.h>

namespace {

kp::FilterRecord record(const char* ip, const char* mask, const char* facility, const char* severity,
                        const char* message) {
    return kp::FilterRecord{"Bench", ip, mask, facility, severity, message};
}

// Ten include and ten exclude records of the kinds administrators write, none of which stops the
// walk early for the benchmark's event.
kp::Settings busySettings() {
    kp::Settings s;
    for (int i = 0; i < 10; ++i) {
        s.includeFiltersArray.push_back(record("10.0.0.0", "8", "Local*", "*", "*link*"));
        s.excludeFiltersArray.push_back(record("192.168.0.0", "16", "*", "Debug", "*"));
    }
    s.includeFiltersArray.push_back(record("0.0.0.0", "0", "*", "*", "*"));
    for (int i = 0; i < 10; ++i) {
        kp::ActionRecord action;
        action.criteria = record("0.0.0.0", "0", "Kernel", "Emergency", "*panic*");
        action.setEvent = kp::SetEventWork{"Error", "$host $message"};
        s.actionsArray.push_back(action);
    }
    return s;
}

const std::string kMessage =
    "sshd[2211]: Accepted publickey for admin from 203.0.113.9 port 52144 ssh2: ED25519 SHA256:abcdef";

void BM_FilterDecision(benchmark::State& state) {
    const kp::Settings settings = busySettings();
    const kp::MatchView event{"203.0.113.9", "Security.Informational", kMessage};
    for (auto _ : state) {
        benchmark::DoNotOptimize(kp::isAccepted(settings, event));
    }
}
BENCHMARK(BM_FilterDecision);

class NoJournal final : public kp::JournalWriter {
public:
    int write(int, std::string_view) override { return 0; }
};
class NoMail final : public kp::MailSender {
public:
    void send(kp::MailJob) override {}
};

void BM_DispatchNoActionFires(benchmark::State& state) {
    const kp::Settings settings = busySettings();
    kp::ErrorReporter reporter;
    NoMail mail;
    kp::ActionRunner runner(reporter, mail, std::make_unique<NoJournal>());
    const kp::AcceptedEvent event{"203.0.113.9", "203.0.113.9", "Security.Informational",
                                  kMessage,      1.7e9,         86};
    for (auto _ : state) {
        runner.dispatch(settings, event);
    }
}
BENCHMARK(BM_DispatchNoActionFires);

} // namespace
