#pragma once

#include "daemon/ErrorReporter.h"

#include <string>

namespace kp {

// Run once at start, before anything is read or created in the data directory: gives the files of
// the data directory that the server owns the mode 0660 (older versions left them open to every
// user; says so once), and names in one line each what it cannot use or others may use, with the
// command that puts it right. Never stops the start: the server goes on with what it can use.
void checkDataDirectory(const std::string& directory, ErrorReporter& reporter);

} // namespace kp
