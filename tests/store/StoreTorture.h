#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kp::test {

// The store under fire: numbered events at a steady rate into the built server, removal passes over
// old day files seeded for them, deletions by another process through the console's deletion code,
// and the server (and the deleting process) stopped with SIGTERM or SIGKILL in the middle, also
// while a rewrite is under way. Then it checks what the store promises:
// - every event line that was ever seen stored, and every event sent in a round that waited for the
//   store to catch up before stopping the server, is present exactly once at the end, unless it was
//   deleted; events sent while the server was being killed may be missing (UDP in flight), never
//   doubled;
// - a deleted line never comes back, nor a line removed by age; old lines of a severity with an
//   age limit are all gone at the end;
// - a deletion or a removal pass that was killed took out all of its lines of a file or none;
// - no line is partial, no temporary file of a rewrite is left at the end.
struct TortureOptions {
    int rounds = 8;              // each starts the server and ends it in one of four ways
    int eventsPerRound = 2000;   // numbered events sent per round
    int eventsPerSecond = 2000;  // their steady rate
    int seededPerRound = 2000;   // old lines seeded per round, half of them past their age
    int rewritePauseUs = 20;     // test hook: pause after every line a rewrite handles
    std::ostream* log = nullptr; // progress, one line per round
};

struct TortureReport {
    std::vector<std::string> problems; // empty when the store kept every promise
    std::size_t sent = 0;
    std::size_t stored = 0;       // live events present at the end
    std::size_t lostInFlight = 0; // sent while the server was being killed, never stored
    std::size_t deleted = 0;      // lines deleted by completed deletions
    std::size_t removed = 0;      // old lines removed by age
    std::size_t killedRewrites =
        0; // server or deleting process killed while a rewrite's temporary file existed
};

TortureReport runStoreTorture(const TortureOptions& options);

} // namespace kp::test
