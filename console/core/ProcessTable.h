#pragma once

#include <string>
#include <string_view>

namespace kp {

// True when a process whose short command name (/proc/<pid>/comm, at most 15 characters) equals
// `name` exactly runs on the machine. A table that cannot be read counts as no such process.
// `procRoot` is the proc file system's mount point; tests give a directory of their own.
[[nodiscard]] bool isProcessRunning(std::string_view name, const std::string& procRoot = "/proc");

} // namespace kp
