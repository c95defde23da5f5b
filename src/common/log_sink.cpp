/*
 * Fills {} placeholders from left to right; once the arguments run out, the rest of the pattern is
 * copied unchanged, so fill("{}-{}", {"a"}) gives "a-{}".
 */
#include "common/log_sink.h"

namespace qv {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  while (true) {
    auto at = pattern.find("{}");
    if (at == std::string_view::npos || arg == args.end()) break;
    out.append(pattern.substr(0, at));
    out.append(*arg++);
    pattern.remove_prefix(at + 2);
  }
  out.append(pattern);
  return out;
}

}  // namespace qv
