#include "calc/record_limit.h"

#include "policy/update_policy_record.h"

namespace qv {

namespace {

// The fields written after the candidate paths replace values of about their own size, save the
// elapsed time and the reason; the route key and next hop name the headend or the endpoint.
std::size_t room_for_the_end(const Policy& policy) {
  return 512 + 2 * (policy.headend.value_or("").size() + policy.endpoint.value_or("").size());
}

}  // namespace

bool exceeds_record_limit(const std::string& name, const Policy& policy, std::size_t limit) {
  const std::size_t bytes = write_update_policy(name, policy_kind(policy), policy).size();
  return bytes + room_for_the_end(policy) > limit;
}

void drop_unpublishable(const std::string& name, Policy& policy, std::size_t limit) {
  policy.sid_lists.reset();
  if (exceeds_record_limit(name, policy, limit)) policy.path_chunks.reset();
}

}  // namespace qv
