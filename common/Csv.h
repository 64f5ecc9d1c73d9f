#pragma once

#include <string>
#include <string_view>

namespace kp {

// Appends one RFC 4180 field to `out`: a field holding a comma, a double quote, CR or LF goes in
// double quotes with each inner double quote doubled; any other field is written as it is. The
// caller writes the commas between fields and the line ends. Shared by the server's csv export
// and the console's table export, so both quote the same way.
void appendCsvField(std::string& out, std::string_view field);

} // namespace kp
