/*
 * Prints the message, bounded by its size rather than a terminator, then exits with status 1.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace qv {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace qv
