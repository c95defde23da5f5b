#pragma once

// Start-up settings of the allocator, made first thing in main. The engine's working set is large
// and read in scattered order (the link records of tens of thousands of nodes): on 4 KB pages much
// of the cost of compiling a shortest-path view goes to page walks, which transparent huge pages
// remove, and every run faulted its large arrays in anew after glibc had given them back.

#include <optional>
#include <string>

namespace qv {

// The GLIBC_TUNABLES value that also asks malloc for transparent huge pages, given the current one
// (null when unset); nothing when it already says something about them, which is then respected.
std::optional<std::string> tunables_with_huge_pages(const char* current);

// glibc reads its tunables only when a program starts: when the environment does not yet ask for
// huge pages, adds the tunable and executes the same program again with the same arguments. This
// happens once, as the new process finds the tunable set; when the exec fails the process goes on
// as it is, on ordinary pages.
void prefer_huge_pages(char** argv);

// Keeps freed memory in the heap for reuse instead of returning it to the system.
void keep_freed_memory();

}  // namespace qv
