#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// What the fuzz targets share: a failed check prints what differed and aborts, which libFuzzer
// reports as a crash and saves the input for.
namespace kp::fuzz {

// The text with every byte outside printable ASCII as \xNN, so that a mismatch is readable.
inline std::string escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

[[noreturn]] inline void fail(const char* file, int line, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, what, detail.c_str());
    std::abort();
}

inline std::string gotWanted(std::string_view got, std::string_view wanted) {
    return "  got:    \"" + escaped(got) + "\"\n  wanted: \"" + escaped(wanted) + "\"";
}

} // namespace kp::fuzz

// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, detail text)
#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ::kp::fuzz::fail(__FILE__, __LINE__, #condition, std::string(__VA_ARGS__));                      \
        }                                                                                                    \
    } while (false)

// Compares two texts and shows both when they differ.
#define FUZZ_CHECK_TEXT(got, wanted)                                                                         \
    do {                                                                                                     \
        const std::string_view fuzzGot_ = (got);                                                             \
        const std::string_view fuzzWanted_ = (wanted);                                                       \
        if (fuzzGot_ != fuzzWanted_) {                                                                       \
            ::kp::fuzz::fail(__FILE__, __LINE__, #got " == " #wanted,                                        \
                             ::kp::fuzz::gotWanted(fuzzGot_, fuzzWanted_));                                  \
        }                                                                                                    \
    } while (false)
