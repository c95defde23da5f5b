#pragma once

// What a run looks up again and again in the bandwidth state: which names a provisioned-policy
// list holds (a busy link lists thousands of policies, and every reservation and release asks
// about one name) and which links a router has under a route key (every walk asks for each hop).
//
// While a scope is alive on this thread, the functions of listing_index.h and the resource walks
// use its indexes, and a removal from an indexed list takes effect in the list itself only when
// `settled` reads it or the scope ends. Meanwhile links, egress peers and their lists must stay
// where they are and change only through those functions: no link or egress peer is inserted,
// erased or replaced, no route key changes, and nothing else reads or writes the lists, while a
// run lasts. Without a scope everything works on the store directly.

#include "bandwidth/hop_index.h"
#include "bandwidth/listing_index.h"

namespace qv {

class ResourceIndexScope {
 public:
  ResourceIndexScope();
  ~ResourceIndexScope();
  ResourceIndexScope(const ResourceIndexScope&) = delete;
  ResourceIndexScope& operator=(const ResourceIndexScope&) = delete;

  // The innermost scope alive on this thread, or null.
  static ResourceIndexScope* active();

  ListingIndex listings;
  HopIndex hops;

 private:
  ResourceIndexScope* outer_;
};

}  // namespace qv
