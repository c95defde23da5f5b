/*
 * Builds the UpdatePolicy record by hand as a JSON array of the quoted name, the quoted kind and
 * the policy's codec output, with no spaces.
 */
#include "policy/update_policy_record.h"

#include "json/codec.h"
#include "json/write_text.h"

namespace qv {

std::string_view policy_kind(const Policy& policy) {
  return policy.mesh_template_name ? "mesh" : "normal";
}

std::string write_update_policy(std::string_view name, std::string_view kind,
                                const Policy& policy) {
  std::string out = "[";
  json::append_string(out, name);
  out += ',';
  json::append_string(out, kind);
  out += ',';
  json::write(out, policy);
  out += ']';
  return out;
}

}  // namespace qv
