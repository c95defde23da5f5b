/*
 * Builds each outgoing record value as a compact JSON array in one string. Brackets and commas are
 * written directly, while strings and integers go through the codec's append helpers and whole
 * records through json::write. Each writer stands alone and returns finished text for the caller
 * to publish.
 */
#include "engine/messages.h"

#include "json/codec.h"
#include "json/write_text.h"

namespace qv {

namespace {

using json::append_integer;
using json::append_string;

}  // namespace

std::string write_keepalive(i64 second) {
  std::string out = "[\"keepalive\",";
  append_integer(out, second);
  out += ']';
  return out;
}

// The third item is always an empty object, so a withdrawal carries only the name and the kind.
std::string write_withdraw_policy(std::string_view name, std::string_view kind) {
  std::string out = "[";
  append_string(out, name);
  out += ',';
  append_string(out, kind);
  out += ",{}]";
  return out;
}

std::string write_update_bandwidth(i32 topology_id, std::string_view protocol,
                                   std::string_view node_id, const std::vector<IgpLink>& links) {
  std::string out = "[";
  append_integer(out, topology_id);
  out += ',';
  append_string(out, protocol);
  out += ',';
  append_string(out, node_id);
  out += ',';
  json::write(out, links);
  out += ']';
  return out;
}

// The leading "epe" string takes the place of the integer topology id of the IGP form, so a reader
// can tell the two forms apart by their first item.
std::string write_update_bandwidth(std::string_view router_id,
                                   const std::vector<ConfiguredEgressPeer>& peers) {
  std::string out = "[\"epe\",\"bgp\",";
  append_string(out, router_id);
  out += ',';
  json::write(out, peers);
  out += ']';
  return out;
}

std::string write_recalc_stats(u64 successful, u64 failed, std::string_view local_time,
                               u64 elapsed_ms, i32 run_number, i32 spf_cache_hits) {
  std::string out = "[";
  append_integer(out, successful);
  out += ',';
  append_integer(out, failed);
  out += ',';
  append_string(out, local_time);
  out += ',';
  append_integer(out, elapsed_ms);
  out += ',';
  append_integer(out, run_number);
  out += ',';
  append_integer(out, spf_cache_hits);
  out += ']';
  return out;
}

std::string write_log_line(std::string_view category, std::string_view level,
                           std::string_view text) {
  std::string out = "[";
  append_string(out, category);
  out += ',';
  append_string(out, level);
  out += ',';
  append_string(out, text);
  out += ']';
  return out;
}

}  // namespace qv
