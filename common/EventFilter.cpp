#include "EventFilter.h"

namespace kp {

bool isAccepted(const Settings& settings, const MatchView&) {
    // Placeholder until filter matching is built: only the empty lists are honoured.
    return settings.includeFiltersArray.empty() && settings.excludeFiltersArray.empty();
}

} // namespace kp
