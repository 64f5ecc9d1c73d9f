/*
 * Maps a StoreChange kind to the signal's "Type" text and back, both through the store_signal
 * constants, so the two directions always agree.
 */
#include "StoreChange.h"

#include "StoreSignal.h"

namespace kp {

std::string_view typeText(StoreChange::Kind kind) {
    switch (kind) {
    case StoreChange::Kind::Set:
        return store_signal::kSet;
    case StoreChange::Kind::Remove:
        return store_signal::kRemove;
    case StoreChange::Kind::Reload:
        return store_signal::kReload;
    case StoreChange::Kind::Other:
        break;
    }
    // Other, and any value outside the enum, gives an empty text.
    return {};
}

StoreChange::Kind kindOfType(std::string_view type) {
    if (type == store_signal::kSet) {
        return StoreChange::Kind::Set;
    }
    if (type == store_signal::kRemove) {
        return StoreChange::Kind::Remove;
    }
    if (type == store_signal::kReload) {
        return StoreChange::Kind::Reload;
    }
    return StoreChange::Kind::Other;
}

} // namespace kp
