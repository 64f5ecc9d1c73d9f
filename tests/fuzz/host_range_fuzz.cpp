// The host range of a filter (netAddr, the prefix of "Mask", isHostInclude) against the same rules
// computed with plain integer arithmetic: the range runs from the IP as given to the last address
// of its block of 2^(32 - prefix) addresses.
#include "EventFilter.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Four full-stop separated parts, each of one to three digits and at most 255.
std::optional<std::uint64_t> referenceAddress(const std::string& text) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::uint64_t address = 0;
    for (const std::string& part : parts) {
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const std::uint64_t octet = std::stoul(part);
        if (octet > 255) {
            return std::nullopt;
        }
        address = address * 256 + octet;
    }
    return address;
}

// A leading decimal integer after blanks (space, tab, line feed) and an optional sign; no digits
// read as 0, a negative value or one above 32 as 32.
std::uint64_t referencePrefix(const std::string& mask) {
    std::size_t i = mask.find_first_not_of(std::string(" \t\n"));
    if (i == std::string::npos) {
        return 0;
    }
    const bool negative = mask[i] == '-';
    if (mask[i] == '-' || mask[i] == '+') {
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < mask.size() && mask[i] >= '0' && mask[i] <= '9'; ++i) {
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(mask[i] - '0'), 100);
    }
    if (value == 0) {
        return 0;
    }
    return negative || value > 32 ? 32 : value;
}

// Mostly addresses, written the usual way or with leading zeros, sometimes any text at all.
std::string addressText(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return input.ConsumeRandomLengthString(24);
    case 1: {
        const auto a = input.ConsumeIntegral<std::uint32_t>();
        char text[32];
        std::snprintf(text, sizeof text, "%03u.%u.%02u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                      a & 255);
        return text;
    }
    default: {
        const auto a = input.ConsumeIntegral<std::uint32_t>();
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        return text;
    }
    }
}

std::string maskText(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) {
        return std::to_string(input.ConsumeIntegralInRange<int>(-40, 40));
    }
    return input.ConsumeRandomLengthString(12);
}

std::string describe(const std::string& sender, const std::string& ip, const std::string& mask) {
    return "  sender: \"" + kp::fuzz::escaped(sender) + "\"\n  ip:     \"" + kp::fuzz::escaped(ip) +
           "\"\n  mask:   \"" + kp::fuzz::escaped(mask) + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string sender = addressText(input);
    const std::string ip = addressText(input);
    const std::string mask = maskText(input);

    const auto senderAddress = referenceAddress(sender);
    const auto low = referenceAddress(ip);
    for (const auto& [text, wanted] : {std::pair{sender, senderAddress}, std::pair{ip, low}}) {
        const auto got = kp::netAddr(text);
        FUZZ_CHECK(got.has_value() == wanted.has_value() && (!got || *got == *wanted),
                   "  address: \"" + kp::fuzz::escaped(text) + "\"");
    }

    bool wanted = false;
    if (senderAddress && low) {
        const std::uint64_t block = std::uint64_t{1} << (32 - referencePrefix(mask));
        const std::uint64_t high = *low - *low % block + block - 1;
        wanted = *low <= *senderAddress && *senderAddress <= high;
    }
    FUZZ_CHECK(kp::isHostInclude(sender, ip, mask) == wanted,
               describe(sender, ip, mask) + "\n  wanted: " + (wanted ? "inside" : "outside"));
    return 0;
}
