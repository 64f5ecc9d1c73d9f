// The host range of a filter (netAddr, the prefix of "Mask", isHostInclude) against the same rules
// computed with plain integer arithmetic: the range runs from the IP as given to the last address
// of its block of 2^(bits - prefix) addresses, bits being 32 for IPv4 and 128 for IPv6; an address
// of one family is never in a range of the other, except that 0.0.0.0/0 ("Any host") holds all.
#include "EventFilter.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>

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

using Uint128 = unsigned __int128;

// IPv6 text as the C library reads it, as one 128-bit number; text with a NUL in it is no address.
std::optional<Uint128> referenceAddress6(const std::string& text) {
    unsigned char bytes[16];
    if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET6, text.c_str(), bytes) != 1) {
        return std::nullopt;
    }
    Uint128 address = 0;
    for (const unsigned char byte : bytes) {
        address = address << 8 | byte;
    }
    return address;
}

// A leading decimal integer after blanks (space, tab, line feed) and an optional sign; no digits
// read as 0, a negative value or one above `bits` as `bits`.
std::uint64_t referencePrefix(const std::string& mask, std::uint64_t bits) {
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
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(mask[i] - '0'), 1000);
    }
    if (value == 0) {
        return 0;
    }
    return negative || value > bits ? bits : value;
}

// Mostly addresses of either family, IPv4 written the usual way or with leading zeros, IPv6 in
// compressed form, some close to the all-zero address so that ranges meet; sometimes any text.
std::string addressText(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return input.ConsumeRandomLengthString(24);
    case 1: {
        const auto a = input.ConsumeIntegral<std::uint32_t>();
        char text[32];
        std::snprintf(text, sizeof text, "%03u.%u.%02u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                      a & 255);
        return text;
    }
    case 2:
    case 3: {
        unsigned char bytes[16] = {};
        const std::size_t first = input.ConsumeIntegralInRange<std::size_t>(0, 15);
        for (std::size_t i = first; i < 16; ++i) {
            bytes[i] = input.ConsumeIntegral<unsigned char>();
        }
        char text[INET6_ADDRSTRLEN];
        return ::inet_ntop(AF_INET6, bytes, text, sizeof text);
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
        return std::to_string(input.ConsumeIntegralInRange<int>(-40, 140));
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

    const auto senderAddress6 = referenceAddress6(sender);
    const auto low6 = referenceAddress6(ip);
    bool wanted = false;
    if (senderAddress && low) {
        const std::uint64_t block = std::uint64_t{1} << (32 - referencePrefix(mask, 32));
        const std::uint64_t high = *low - *low % block + block - 1;
        wanted = *low <= *senderAddress && *senderAddress <= high;
    } else if (senderAddress6 && low6) {
        const std::uint64_t prefix = referencePrefix(mask, 128);
        const Uint128 block = prefix == 0 ? 0 : Uint128{1} << (128 - prefix); // 0: the whole space
        const Uint128 high = block == 0 ? ~Uint128{0} : *low6 - *low6 % block + block - 1;
        wanted = *low6 <= *senderAddress6 && *senderAddress6 <= high;
    } else if (senderAddress6 && low) {
        wanted = *low == 0 && referencePrefix(mask, 32) == 0;
    }
    FUZZ_CHECK(kp::isHostInclude(sender, ip, mask) == wanted,
               describe(sender, ip, mask) + "\n  wanted: " + (wanted ? "inside" : "outside"));
    return 0;
}
