#pragma once

#include <string_view>

namespace qv {

// Writes the message on stderr and ends the process with a non-zero status.
[[noreturn]] void fatal(std::string_view message);

}  // namespace qv
