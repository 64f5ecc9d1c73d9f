/*
 * Turns an EventQuery into an EventMatcher and tests rows with it. The constructor folds the
 * search text once into lower-case ASCII bytes, notes whether any byte lies outside ASCII, and
 * resolves each severity's level toggle into one flag. matches() tests severity, then date, then
 * the text over host, priority and message. contains() finds the text by scanning for its first
 * byte in both cases, while covers() and matchesAll() let the filter model skip work.
 */
#include "core/EventQuery.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kp {
namespace {

// Only 'A'..'Z' change; bytes of 0x80 and above pass unchanged, so UTF-8 sequences stay intact.
constexpr unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The whole seconds of a stored date text ("1796000000" or "1796000000.25"); 0 when unreadable.
std::int64_t secondsOf(std::string_view date) {
    // from_chars stops at the first non-digit, so "1796000000.25" gives 1796000000; on failure it
    // leaves `seconds` at 0.
    std::int64_t seconds = 0;
    std::from_chars(date.data(), date.data() + date.size(), seconds);
    return seconds;
}

} // namespace

EventMatcher::EventMatcher(const EventQuery& query, const SeverityLevels& levels)
    : text_(query.text), since_(query.since) {
    const QByteArray utf8 = query.text.toUtf8();
    folded_.reserve(static_cast<std::size_t>(utf8.size()));
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // A single byte of 0x80 or above sends contains() to the slower Qt comparison.
        ascii_ = ascii_ && byte < 0x80;
        folded_.push_back(static_cast<char>(fold(byte)));
    }
    if (!folded_.empty()) {
        const char c = folded_.front();
        // For a first byte that is not a letter, first_ equals the folded byte, and contains()
        // then scans once.
        first_ = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
    }
    for (std::size_t s = 0; s < kSeverityCount; ++s) {
        const std::int64_t level = levels[s];
        // A level outside 0..2 keeps that severity shown whatever the toggles say; level 1 takes
        // query.levels[1], the moderate toggle.
        severities_[s] = level >= 0 && level < 3 ? query.levels[static_cast<std::size_t>(level)] : true;
    }
}

bool EventMatcher::contains(std::string_view text) const {
    const std::size_t n = folded_.size();
    if (n == 0) {
        return true;
    }
    if (!ascii_) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
            .contains(text_, Qt::CaseInsensitive);
    }
    if (text.size() < n) {
        return false;
    }
    // Each place where the first letter stands, in either case, found by memchr (many bytes at a
    // time), then compared in full.
    const char* const end = text.data() + text.size() - (n - 1);
    // `end` is one past the last possible start: for a 10-byte field and a 3-byte text it is data
    // + 8.
    const char lower = folded_.front();
    const char upper = first_;
    const char* nextLower = text.data();
    // When both cases are the same byte, the upper cursor starts finished, so each byte is
    // searched once.
    const char* nextUpper = lower == upper ? end : text.data();
    auto find = [end](const char* from, char c) {
        const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return at != nullptr ? static_cast<const char*>(at) : end;
    };
    nextLower = find(nextLower, lower);
    if (nextUpper != end) {
        nextUpper = find(nextUpper, upper);
    }
    while (nextLower != end || nextUpper != end) {
        // The earlier cursor goes first, so starts are tried in order of position.
        const char* at = std::min(nextLower, nextUpper);
        std::size_t k = 1;
        // Starting at 1 skips the first byte, which matched in one of its cases.
        while (k < n && fold(static_cast<unsigned char>(at[k])) == static_cast<unsigned char>(folded_[k])) {
            ++k;
        }
        if (k == n) {
            return true;
        }
        if (at == nextLower) {
            nextLower = find(at + 1, lower);
        } else {
            nextUpper = find(at + 1, upper);
        }
    }
    return false;
}

bool EventMatcher::matches(const EventRow& row) const {
    if (!severities_[static_cast<std::size_t>(row.severity())]) {
        return false;
    }
    // An unreadable date counts as 0 and so falls before any positive `since`.
    if (since_ && secondsOf(row.date()) < *since_) {
        return false;
    }
    // The short fields first: a search for a host ends there.
    return contains(row.host()) || contains(row.priority()) || contains(row.message());
}

bool EventMatcher::covers(const EventMatcher& narrower) const {
    for (std::size_t s = 0; s < kSeverityCount; ++s) {
        if (narrower.severities_[s] && !severities_[s]) {
            return false;
        }
    }
    // A narrower with no date limit, or an earlier one (50 against 100), may show rows this one
    // hides.
    if (since_ && (!narrower.since_ || *narrower.since_ < *since_)) {
        return false;
    }
    // "err" covers "error": every row containing the longer text contains the shorter.
    return narrower.text_.contains(text_, Qt::CaseInsensitive);
}

bool EventMatcher::matchesAll() const {
    return folded_.empty() && !since_ &&
           std::all_of(severities_.begin(), severities_.end(), [](bool shown) { return shown; });
}

} // namespace kp
