// Throughput of reading and writing a large isis_links payload: parse plus record reading, and
// writing the records back as compact text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/parse.h"
#include "topology/igp_link.h"

namespace {

constexpr int kLinks = 20000;

// Four-digit groups taken from n, so for example n = 12345 gives "0000.0001.2345".
std::string system_id(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0000.%04d.%04d", (n / 10000) % 10000, n % 10000);
  return buf;
}

std::string ipv4(int a, int b, int c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "10.%d.%d.%d", a & 255, b & 255, c & 255);
  return buf;
}

// A link as BGP-LS reports it, with adjacency SIDs and bandwidth state on every tenth link.
qv::IgpLink make_link(int i) {
  // Each local router gets four links, to the next four routers: i = 6 gives local 1 and remote 1
  // + 1 + 2 = 4.
  int local = i / 4;
  int remote = local + 1 + i % 4;
  qv::IgpLink link;
  link.identifier = 0;
  link.protocol_id = 2;
  link.autonomous_system = 65000;
  link.igp_router_id = system_id(local);
  link.remote_autonomous_system = 65000;
  link.remote_igp_router_id = system_id(remote);
  // The interface takes the even last octet and the neighbour the odd one after it (masked), so i
  // = 200 gives .144 and .145.
  link.ipv4_interface_address = ipv4(i >> 16, i >> 8, i * 2);
  link.ipv4_neighbor_address = ipv4(i >> 16, i >> 8, i * 2 + 1);
  char v6[64];
  std::snprintf(v6, sizeof v6, "2001:db8:%x:%x::1", i >> 16, i & 0xffff);
  link.ipv6_interface_address = v6;
  // Turns the trailing "::1" into "::2" for the neighbour; this works because the format always
  // ends in '1'.
  v6[std::char_traits<char>::length(v6) - 1] = '2';
  link.ipv6_neighbor_address = v6;
  char key[256];
  std::snprintf(key, sizeof key,
                "[V][L2][I0x0][N[c65000][b0.0.0.0][s%s]][R[c65000][b0.0.0.0][s%s]][L[i%s][n%s]]",
                link.igp_router_id.c_str(), link.remote_igp_router_id.c_str(),
                link.ipv4_interface_address->c_str(), link.ipv4_neighbor_address->c_str());
  link.route_key = key;
  // Every third link carries multi-topology id 2; the others leave it unset, so both cases go
  // through the codec.
  if (i % 3 == 0) link.multi_topology_id = 2;

  qv::IgpLinkBgpLsAttributes attrs;
  attrs.lsattr_local_link_id = i;
  attrs.lsattr_remote_link_id = i + 1;
  attrs.ipv4_local_router_id = ipv4(255, local >> 8, local);
  attrs.ipv4_remote_router_id = ipv4(255, remote >> 8, remote);
  attrs.admin_group = (i % 2) ? "0x00000005" : "0x00000000";
  attrs.max_link_bandwidth = 100000000000;
  attrs.max_reservable_bandwidth = 90000000000;
  attrs.unreserved_bandwidth =
      std::vector<qv::i64>{90000000000, 90000000000, 90000000000, 89500000000,
                           89500000000, 89500000000, 89000000000, 89000000000};
  attrs.te_default_metric = 100 + i % 50;
  attrs.igp_metric = 10 + i % 20;
  qv::AdjFlags v4{false, false, std::nullopt, false, true, true, false};
  qv::AdjFlags v6flags{true, false, std::nullopt, true, true, true, false};
  attrs.adj_sids =
      std::vector<qv::AdjSid>{{0, v4, 24000 + i % 1000}, {0, v6flags, 25000 + i % 1000}};
  attrs.srlg = std::vector<qv::i64>{100 + i % 7, 200 + i % 11};
  link.bgp_ls_attributes = std::move(attrs);
  // One name under key 3 and an empty list under key 7, so the payload holds both a filled and an
  // empty policy list.
  if (i % 10 == 0) {
    link.provisioned_policies = std::map<qv::i32, std::vector<std::string>>{
        {3, {"policy-gold-" + std::to_string(i)}}, {7, {}}};
  }
  return link;
}

// Built once on the first call and shared by every benchmark, which keeps building the 20,000
// links out of the timed loops.
const std::vector<qv::IgpLink>& links() {
  static const std::vector<qv::IgpLink> list = [] {
    std::vector<qv::IgpLink> v;
    v.reserve(kLinks);
    for (int i = 0; i < kLinks; ++i) v.push_back(make_link(i));
    return v;
  }();
  return list;
}

const std::string& payload() {
  // Serialized once from the shared links, so every parse and read iteration works on the same
  // text.
  static const std::string text = qv::json::to_json(links());
  return text;
}

void BM_ParseIsisLinks(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) {
    auto value = qv::json::parse(text);
    if (!value) state.SkipWithError(value.reason().c_str());
    benchmark::DoNotOptimize(value);
  }
  // The rate is the input text size times the iterations, so the bytes-per-second figure means
  // payload read per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_ReadIsisLinks(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) {
    auto value = qv::json::parse(text);
    if (!value) state.SkipWithError(value.reason().c_str());
    auto list = qv::json::read<std::vector<qv::IgpLink>>(*value);
    // The read counts only if it gives back exactly kLinks records.
    if (!list || list->size() != kLinks) state.SkipWithError("payload did not read");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  // Size of the payload in decimal megabytes.
  state.counters["payload_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_WriteIsisLinks(benchmark::State& state) {
  const auto& list = links();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new string each iteration, so the time includes growing and allocating the output.
    std::string out;
    qv::json::write(out, list);
    // The list never changes, so every iteration writes the same number of bytes and the last
    // count stands for all of them.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The same with the output buffer kept between runs, as a caller that reuses its buffer sees it.
void BM_WriteIsisLinksReusedBuffer(benchmark::State& state) {
  const auto& list = links();
  std::string out;
  for (auto _ : state) {
    // clear() keeps the capacity, so after the first run the writes reuse the buffer without
    // allocating again.
    out.clear();
    qv::json::write(out, list);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(out.size()));
}

}  // namespace

BENCHMARK(BM_ParseIsisLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIsisLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteIsisLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteIsisLinksReusedBuffer)->Unit(benchmark::kMillisecond);
