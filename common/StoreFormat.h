#pragma once

#include "EventRecord.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

// The four texts of one store line, viewing the line they were split from.
struct EventView {
    std::string_view Date;
    std::string_view Priority;
    std::string_view Host;
    std::string_view Message;

    [[nodiscard]] EventRecord toRecord() const {
        return {std::string(Date), std::string(Priority), std::string(Host), std::string(Message)};
    }
    bool operator==(const EventView&) const = default;
};

inline constexpr std::string_view kStoreExtension = "log";

// Appends one store line "Date,Priority,Host,Message\n" to `out`; nothing is quoted.
void appendStoreLine(std::string& out, std::string_view date, std::string_view priority,
                     std::string_view host, std::string_view message);
std::string storeLine(const EventRecord& record);

// The reading rule: the first three tokens end at ',', CR or LF (runs of delimiters count as one,
// leading ones are skipped); the fourth runs to the first CR or LF and keeps its commas. A line is
// an event only when all four tokens are present and non-empty. `line` may or may not end in '\n'.
std::optional<EventView> parseStoreLine(std::string_view line);

// A line's `Date` text read as seconds since 1970; text that does not start with a number reads as 0.
double dateSeconds(std::string_view date);

// True for a directory entry name that belongs to the store: its extension is exactly "log".
bool isStoreFileName(std::string_view name);

// The store files of `directory` in listing order: regular files whose extension is exactly "log".
// A directory that cannot be listed gives an empty list.
std::vector<std::string> listStoreFiles(const std::string& directory);

// Calls `onLine` for every line of the file, whole whatever its length, without its line feed.
// A last line without a line feed is passed too. Returns false when the file cannot be opened.
[[nodiscard]] bool forEachLine(const std::string& path, const std::function<void(std::string_view)>& onLine);

// Same, over text already in memory.
void forEachLineIn(std::string_view content, const std::function<void(std::string_view)>& onLine);

// Calls `onEvent` for every line of the file that is an event by the reading rule.
[[nodiscard]] bool forEachEvent(const std::string& path,
                                const std::function<void(const EventView&)>& onEvent);

} // namespace kp
