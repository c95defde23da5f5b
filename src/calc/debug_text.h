#pragma once

// The multi-line debug form of an optional text that failure reasons quote.

#include <optional>
#include <string>

namespace qv {

// Some(\n    "text",\n) with quotes, backslashes and control characters escaped; None when absent.
std::string optional_text_form(const std::optional<std::string>& text);

}  // namespace qv
