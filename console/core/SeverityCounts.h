#pragma once

#include "Severity.h"

#include <array>
#include <cstdint>

namespace kp {

using SeverityCounts = std::array<std::int64_t, kSeverityCount>; // indexed by Severity
using SeverityLevels = std::array<std::int64_t, kSeverityCount>; // 0 normal, 1 moderate, 2 severe

} // namespace kp
