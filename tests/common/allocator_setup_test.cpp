#include "common/allocator_setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

TEST(TunablesWithHugePages, AddsTheTunableUnlessOneIsThere) {
  struct Case {
    const char* current;
    std::optional<std::string> wanted;
  } cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.trim_threshold=4096",
       "glibc.malloc.trim_threshold=4096:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2:", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // Names that only contain or start with it are other tunables.
      {"glibc.malloc.hugetlbx=1:x.glibc.malloc.hugetlb=0",
       "glibc.malloc.hugetlbx=1:x.glibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
      // Already asked for, or turned off on purpose, in any place of the list.
      {"glibc.malloc.hugetlb=1", std::nullopt},
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
      {"glibc.malloc.hugetlb=1:glibc.malloc.arena_max=2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tunables_with_huge_pages(c.current), c.wanted) << (c.current ? c.current : "unset");
  }
}

}  // namespace
}  // namespace qv
