#include "bandwidth/resource_index.h"

namespace qv {

namespace {

thread_local ResourceIndexScope* current = nullptr;

}  // namespace

ResourceIndexScope::ResourceIndexScope() : outer_(current) { current = this; }

ResourceIndexScope::~ResourceIndexScope() {
  listings.settle_all();
  current = outer_;
}

ResourceIndexScope* ResourceIndexScope::active() { return current; }

}  // namespace qv
