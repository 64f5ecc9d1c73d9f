/*
 * Gives the version text that the KP_VERSION macro expands to.
 */
#include "core/Version.h"

namespace kp {

const char* consoleVersion() {
    return KP_VERSION;
}

} // namespace kp
