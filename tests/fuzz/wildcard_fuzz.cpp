// The wildcard matcher against a plain recursive reading of its rule: '*' any run, '?' one
// character, every other byte itself, ASCII letters in either case.
#include "FuzzCheck.h"
#include "Wildcard.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Equal bytes match. Two ASCII letters also match when equal after OR with 0x20, which maps
// 'A'..'Z' onto 'a'..'z': 'Q' (0x51) | 0x20 = 0x71, 'q'. The letter test keeps '@' (0x40) and '`'
// (0x60) apart, though they are equal after the OR.
bool sameCharacter(unsigned char a, unsigned char b) {
    const auto isLetter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return a == b || (isLetter(a) && isLetter(b) && (a | 0x20) == (b | 0x20));
}

// Recursive over (pattern position, text position), remembered so that many '*' stay polynomial.
class ReferenceMatch {
public:
    // One memo entry per (p, t) pair, with p in 0..pattern.size() and t in 0..text.size(), all
    // unknown at the start.
    ReferenceMatch(std::string_view text, std::string_view pattern)
        : text_(text), pattern_(pattern), memo_((pattern.size() + 1) * (text.size() + 1), kUnknown) {}

    // "a*" against "AbC": 'a' matches 'A'. Then '*' either ends (p + 1) or swallows one character
    // (t + 1), so it takes 'b' and 'C'. Both ends are then reached together, which gives a match.
    bool matches(std::size_t p = 0, std::size_t t = 0) {
        if (p == pattern_.size()) {
            return t == text_.size();
        }
        std::int8_t& known = memo_[p * (text_.size() + 1) + t];
        if (known == kUnknown) {
            bool result = false;
            if (pattern_[p] == '*') {
                result = matches(p + 1, t) || (t < text_.size() && matches(p, t + 1));
            } else {
                result = t < text_.size() &&
                         (pattern_[p] == '?' || sameCharacter(static_cast<unsigned char>(pattern_[p]),
                                                              static_cast<unsigned char>(text_[t]))) &&
                         matches(p + 1, t + 1);
            }
            // The result is stored before returning, so every later visit to (p, t) reuses it.
            known = result ? 1 : 0;
        }
        return known == 1;
    }

private:
    static constexpr std::int8_t kUnknown = -1;
    std::string_view text_;
    std::string_view pattern_;
    std::vector<std::int8_t> memo_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string pattern = input.ConsumeRandomLengthString(64);
    std::string text = input.ConsumeRemainingBytesAsString();
    // The text is capped at 256 bytes and the pattern at 64, so the memo holds at most 65 × 257
    // entries.
    text.resize(std::min<std::size_t>(text.size(), 256));

    const bool got = kp::wildcardMatch(text, pattern);
    const bool wanted = ReferenceMatch(text, pattern).matches();
    FUZZ_CHECK(got == wanted, "  text:    \"" + kp::fuzz::escaped(text) + "\"\n  pattern: \"" +
                                  kp::fuzz::escaped(pattern) +
                                  "\"\n  wanted:  " + (wanted ? "match" : "no match"));
    return 0;
}
