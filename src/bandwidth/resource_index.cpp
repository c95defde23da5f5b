/*
 * Keeps a per-thread stack of index scopes: each constructor pushes itself as the innermost, and
 * each destructor settles pending list removals before popping back to the outer scope.
 */
#include "bandwidth/resource_index.h"

namespace qv {

namespace {

thread_local ResourceIndexScope* g_active_index = nullptr;

}  // namespace

ResourceIndexScope::ResourceIndexScope() : outer_(g_active_index) { g_active_index = this; }

ResourceIndexScope::~ResourceIndexScope() {
  listings.settle_all();
  g_active_index = outer_;
}

ResourceIndexScope* ResourceIndexScope::active() { return g_active_index; }

}  // namespace qv
