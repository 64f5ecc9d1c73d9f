// kp_store_delete <data directory> <file of store lines>: deletes the given lines from the store
// with the console's own deletion, as a second writer in a process of its own (the store torture
// test starts it, and kills it in the middle of a rewrite). Exit status 0 when every line was
// found and deleted, 1 when a file could not be rewritten, 2 on bad input, 3 when lines were not found.
#include "core/StoreDeletion.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <data directory> <file of store lines>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    kp::StoreDeletion tally;
    for (std::string line; std::getline(in, line);) {
        const auto event = kp::parseStoreLine(line);
        if (!event) {
            std::fprintf(stderr, "not a store line: %s\n", line.c_str());
            return 2;
        }
        tally.add(kp::EventRow(event->Date, event->Priority, event->Host, event->Message));
    }
    const kp::DeletionResult result = tally.updateEvents(argv[1]);
    std::printf("%zu files rewritten, %zu deleted, %zu failed, %zu lines not found\n", result.filesRewritten,
                result.filesDeleted, result.filesFailed, tally.remaining());
    if (result.filesFailed > 0) {
        return 1;
    }
    return tally.remaining() == 0 ? 0 : 3;
}
