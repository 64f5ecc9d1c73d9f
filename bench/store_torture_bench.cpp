// The store torture scenario (tests/store/StoreTorture.h) at any size: numbered events into the
// built server, removal passes, deletions from another process, SIGTERM and SIGKILL in the middle,
// then the check of every promise of the store. Prints one line per round and what went wrong.
//
//   kp_store_torture_bench [rounds (8)] [events per round (2000)] [events per second (2000)]
//                          [old lines seeded per round (2000)] [pause per rewritten line, us (20)]

#include "StoreTorture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    kp::test::TortureOptions options;
    int* const fields[] = {&options.rounds, &options.eventsPerRound, &options.eventsPerSecond,
                           &options.seededPerRound, &options.rewritePauseUs};
    for (int i = 1; i < argc && i <= 5; ++i) {
        *fields[i - 1] = static_cast<int>(std::strtol(argv[i], nullptr, 10));
    }
    if (options.rounds < 1 || options.eventsPerRound < 1 || options.eventsPerSecond < 1 ||
        options.seededPerRound < 2 || options.rewritePauseUs < 0) {
        std::fprintf(
            stderr,
            "usage: %s [rounds] [events per round] [events per second] [seeded per round] [pause us]\n",
            argv[0]);
        return 2;
    }
    options.log = &std::cout;
    const auto start = std::chrono::steady_clock::now();
    const kp::test::TortureReport report = kp::test::runStoreTorture(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const std::string& problem : report.problems) {
        std::cout << "PROBLEM: " << problem << "\n";
    }
    std::cout << (report.problems.empty() ? "every promise kept" : "promises broken") << " in " << seconds
              << " s\n";
    return report.problems.empty() ? 0 : 1;
}
