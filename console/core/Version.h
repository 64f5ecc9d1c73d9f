#pragma once

namespace kp {

// The project version the console was built as, e.g. "1.0.0".
const char* consoleVersion();

} // namespace kp
