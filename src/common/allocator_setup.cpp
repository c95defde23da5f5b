#include "common/allocator_setup.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace qv {

namespace {

constexpr std::string_view kHugePages = "glibc.malloc.hugetlb";

}  // namespace

std::optional<std::string> tunables_with_huge_pages(const char* current) {
  const std::string_view list = current ? current : "";
  // A colon-separated list of name=value items.
  for (std::size_t begin = 0; begin < list.size();) {
    std::size_t end = list.find(':', begin);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = list.substr(begin, end - begin);
    if (item.substr(0, item.find('=')) == kHugePages) return std::nullopt;
    begin = end + 1;
  }
  std::string value(list);
  if (!value.empty() && value.back() != ':') value += ':';
  value += kHugePages;
  value += "=1";
  return value;
}

void prefer_huge_pages(char** argv) {
  const char* current = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string> tunables = tunables_with_huge_pages(current);
  if (!tunables) return;
  const std::optional<std::string> saved =
      current ? std::optional<std::string>(current) : std::nullopt;
  if (setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: go on as started.
  if (saved) {
    setenv("GLIBC_TUNABLES", saved->c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
}

void keep_freed_memory() {
  // Fixed thresholds also stop glibc from adjusting them. Blocks up to the largest mmap threshold
  // glibc takes come from the heap, and up to 128 MB of free heap (a few runs' arrays at 50,000
  // nodes) stays mapped.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

}  // namespace qv
