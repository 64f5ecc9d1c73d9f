// The removal pass's decision for one line against the rule read plainly: a line that is not an
// event goes; an event goes when one of the severity names its priority contains has an age limit
// that its age (in that limit's unit) has reached, or, with no name contained, when it has reached
// the Unknown limit.
#include "FuzzCheck.h"
#include "ReferenceStore.h"
#include "Settings.h"
#include "maintenance/RemovalThread.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr std::array<const char*, 8> kNames{"Emergency", "Alert",  "Critical",      "Error",
                                            "Warning",   "Notice", "Informational", "Debug"};

bool referenceRemoved(std::string_view line, const kp::Settings& settings, double now) {
    const auto event = kp::fuzz::referenceParse(line);
    if (!event) {
        return true;
    }
    const double seconds = std::fabs(now - kp::fuzz::referenceDateSeconds(event->Date));
    const double minutes = seconds / 60;
    const double hours = minutes / 60;
    const double days = hours / 24;
    const auto ageIn = [&](std::int64_t unit) { return unit == 0 ? minutes : unit == 1 ? hours : days; };
    const auto hasLimit = [&](std::size_t i) {
        return settings.iRemoval[i] >= 1 && settings.iRemovalUnits[i] >= 0 && settings.iRemovalUnits[i] <= 2;
    };
    bool recognised = false;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (event->Priority.find(kNames[i]) == std::string::npos) {
            continue;
        }
        recognised = true;
        if (hasLimit(i) && static_cast<double>(settings.iRemoval[i]) <= ageIn(settings.iRemovalUnits[i])) {
            return true;
        }
    }
    constexpr std::size_t unknown = 8;
    return !recognised && hasLimit(unknown) &&
           ageIn(settings.iRemovalUnits[unknown]) >= static_cast<double>(settings.iRemoval[unknown]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    kp::Settings settings;
    const bool anyValue = input.ConsumeBool();
    for (std::size_t i = 0; i < kp::kSeverityCount; ++i) {
        settings.iRemoval[i] = anyValue ? input.ConsumeIntegral<std::int64_t>()
                                        : input.ConsumeIntegralInRange<std::int64_t>(-1, 400);
        settings.iRemovalUnits[i] = anyValue ? input.ConsumeIntegral<std::int64_t>()
                                             : input.ConsumeIntegralInRange<std::int64_t>(-1, 3);
    }
    const double now = static_cast<double>(input.ConsumeIntegralInRange<std::int64_t>(0, 4'000'000'000)) +
                       input.ConsumeProbability<double>();
    const std::string line = input.ConsumeRemainingBytesAsString();

    const bool wanted = referenceRemoved(line, settings, now);
    FUZZ_CHECK(kp::RemovalThread::isLineRemoved(line, settings, now) == wanted,
               "  line: \"" + kp::fuzz::escaped(line) + "\"\n  now:  " + std::to_string(now) +
                   "\n  wanted: " + (wanted ? "removed" : "kept"));
    return 0;
}
