#pragma once

#include "StoreFormat.h"
#include "core/ConsoleState.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kp {

// A store file (or the store's directory) that a deletion could not rewrite, and why (errno).
struct FileFailure {
    std::string path;
    int error = 0;
};

// What one rewrite of the store did.
struct DeletionResult {
    SeverityCounts removed{}; // lines taken out, by the severity of their priority text
    std::size_t filesRewritten = 0;
    std::size_t filesDeleted = 0;      // every line of the file went
    std::size_t filesFailed = 0;       // could not be locked, read or written; left as they were
    std::vector<FileFailure> failures; // the failed files, in name order; the directory first, if it
};

// The stored lines one deletion takes out of the store: each event by its four stored texts, with
// the number of copies still to delete, so two identical events are deleted one for one. Built from
// the rows' stored seconds texts, never from what the page displays, so the display pattern cannot
// change which lines go. Owned by the deletion that builds it; any thread.
class StoreDeletion {
public:
    // One more copy of this event to delete.
    void add(const EventRow& row);
    [[nodiscard]] std::size_t remaining() const { return remaining_; }

    // Takes one copy of `event` off the tally; false when none is left to delete.
    [[nodiscard]] bool take(const EventView& event);

    // Rewrites the store files of `directory`, in name order, without the tallied lines, each read
    // under the day-file lock (so a line appended meanwhile is kept) and streamed into a replacement
    // that is renamed over it (so a crash leaves the file as it was or as it is meant to be). Counts
    // are used up across files; a file that loses every line is deleted; a file without a tallied
    // line is not written. Stops reading files once nothing is left to delete. A directory that
    // cannot be listed (other than a missing one) fails as a whole, and nothing is deleted.
    [[nodiscard]] DeletionResult updateEvents(const std::string& directory);

    // After an updateEvents in which a file failed: true when a copy of `row`'s event was not
    // deleted, and so may still be in the store (a file that cannot be read cannot tell); takes
    // that copy off, so the caller keeps one row per copy not deleted. Always false after a
    // deletion without failures.
    [[nodiscard]] bool keptInStore(const EventRow& row);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::unordered_map<std::string, std::int64_t> counts_;
    // The tallied seconds texts: most lines of a file are kept, and this rejects them cheaply.
    std::unordered_set<std::string, TextHash, std::equal_to<>> dates_;
    std::size_t remaining_ = 0;
    std::unordered_map<std::string, std::int64_t> kept_; // by key: copies not deleted, after a failure
    std::string key_; // reused for lookups, so reading a file allocates no key per line
};

} // namespace kp
