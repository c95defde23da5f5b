// Shortest-path runs on synthetic IS-IS level-2 domains (ring plus random chords, about four links
// per node, IGP metrics 1-100 with some equal-cost ties), against Boost Graph Library's Dijkstra on
// the same graph, at 1,000 to 50,000 nodes. Runs use the caches of one recalculation run.
//
//   Spf_Plain              unconstrained run, compact result with full predecessor lists
//   Spf_PlainTextMaps      the same, plus the DistanceMap and PrevMap (link copies)
//   Spf_AffinitySrlg       exclude-affinity and exclude-SRLG constraints
//   Spf_Bandwidth          bandwidth at a setup priority (single-path mode)
//   Spf_Both               both, with the TE metric
//   Spf_CompileView        compiling the domain once per recalculation run
//   Spf_CompileConstrained what the first constrained run of a recalculation run adds: the link
//                          attributes of constrained runs and the copy of the bandwidth state
//   Spf_ReadLinks          only the store reads of compiling, from cold caches: the fields of
//                          every link that the view holds, in view order, requested as far ahead
//   Bgl_Dijkstra           boost::dijkstra_shortest_paths, one predecessor per node
//   Spf_Literal            the literal greatest-first queue search of the tests (1,000 nodes)
//
// After the runs a table gives, per size, the times (compile-c: Spf_CompileConstrained) and the
// ratios constrained / plain and compile / plain, and the share of the compile that is the
// reading of the link records (read/cmp).

#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/path/spf_reference.h"
#include "path/compiled_view.h"
#include "path/link_attributes.h"
#include "path/link_bandwidth.h"
#include "path/run_caches.h"
#include "path/spf.h"
#include "support/run_benchmarks.h"

namespace {

using namespace qv;

struct Domain {
  TopologyDatabase db;
  std::vector<std::string> ids;
  // The same graph for the Boost run.
  std::vector<std::pair<int, int>> edges;
  std::vector<int> weights;
};

std::string system_id(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%04d.%04d", i / 100000000, (i / 10000) % 10000, i % 10000);
  return buf;
}

IgpLink make_link(const std::string& from, const std::string& to, int serial, int metric,
                  std::mt19937& rng) {
  IgpLink l;
  l.route_key = "[E][L2][I0x0][N[c100][b0.0.0.0][s" + from + ".00]][R[c100][b0.0.0.0][s" + to +
                ".00]][L[i10.0." + std::to_string(serial / 250) + "." +
                std::to_string(serial % 250) + "]]";
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.multi_topology_id = 0;
  l.ipv4_interface_address =
      "10.0." + std::to_string(serial / 250) + "." + std::to_string(serial % 250);
  l.ipv4_neighbor_address =
      "10.1." + std::to_string(serial / 250) + "." + std::to_string(serial % 250);
  IgpLinkBgpLsAttributes a;
  a.igp_metric = metric;
  a.te_default_metric = metric;
  a.lsattr_local_link_id = serial;
  a.admin_group = (rng() % 8 == 0) ? "0x4" : "0x1";
  a.srlg = std::vector<i64>{static_cast<i64>(rng() % 500), static_cast<i64>(rng() % 500)};
  a.unreserved_bandwidth = std::vector<i64>(8, (rng() % 10 == 0) ? 100 : 10000);
  AdjFlags flags;
  flags.value = true;
  flags.local = true;
  a.adj_sids =
      std::vector<AdjSid>{AdjSid{.weight = 0, .adj_flags = flags, .adj_sid = 24000 + serial}};
  l.bgp_ls_attributes = std::move(a);
  return l;
}

// A ring for connectivity plus random chords, each adjacency in both directions; three in four
// metrics are 10, 20, 30 or 40, which makes equal-cost paths.
Domain make_domain(int n) {
  Domain d;
  std::mt19937 rng(12345u + static_cast<unsigned>(n));
  Topology& t = d.db[1];
  for (int i = 0; i < n; ++i) {
    d.ids.push_back(system_id(i + 1));
    t.isis_l2_nodes[d.ids.back()];
  }
  int serial = 0;
  auto adjacency = [&](int a, int b) {
    const int metric = static_cast<int>(rng() % 4 != 0 ? 10 * (1 + rng() % 4) : 1 + rng() % 100);
    for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      t.isis_links[d.ids[static_cast<std::size_t>(x)]].push_back(
          make_link(d.ids[static_cast<std::size_t>(x)], d.ids[static_cast<std::size_t>(y)],
                    ++serial, metric, rng));
      d.edges.emplace_back(x, y);
      d.weights.push_back(metric);
    }
  };
  for (int i = 0; i < n; ++i) adjacency(i, (i + 1) % n);
  for (int i = 0; i < n; ++i) adjacency(i, static_cast<int>(rng() % static_cast<unsigned>(n)));
  return d;
}

const Domain& domain(int n) {
  static std::map<int, Domain> domains;
  auto it = domains.find(n);
  if (it == domains.end()) it = domains.emplace(n, make_domain(n)).first;
  return it->second;
}

const std::vector<std::string> kNone;

EndpointDict level2_endpoint(const std::string& node) {
  EndpointDict e;
  e.endpoint = node;
  e.af = "ipv4";
  e.link_type = "node";
  e.protocol = "isis";
  e.level = "l2";
  return e;
}

HeadendStruct source(const Domain& d, std::size_t k) {
  return {d.ids[(k * 7919) % d.ids.size()], "isis", "l2"};
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 2000, 5000, 10000, 20000, 50000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

void Spf_Plain(benchmark::State& state) {
  const Domain& d = domain(static_cast<int>(state.range(0)));
  RunCaches caches;
  const EndpointDict e = level2_endpoint(d.ids[0]);
  // The view is compiled once per recalculation run, outside the timed runs.
  shortest_path_run(source(d, 0), e, 1, d.db, nullptr, kNone, kNone, nullptr, nullptr, nullptr);
  std::size_t k = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto run = shortest_path_run(source(d, k++), e, 1, d.db, nullptr, kNone, kNone, nullptr,
                                 nullptr, nullptr);
    entries += run->preds.size();
    benchmark::DoNotOptimize(run->preds.data());
  }
  // Predecessor entries per node: above 1 by the equal-cost ones.
  state.counters["preds_per_node"] =
      static_cast<double>(entries) / static_cast<double>(state.iterations() * (d.ids.size() - 1));
}
BENCHMARK(Spf_Plain)->Apply(sizes);

void Spf_PlainTextMaps(benchmark::State& state) {
  const Domain& d = domain(static_cast<int>(state.range(0)));
  RunCaches caches;
  const EndpointDict e = level2_endpoint(d.ids[0]);
  shortest_path_run(source(d, 0), e, 1, d.db, nullptr, kNone, kNone, nullptr, nullptr, nullptr);
  std::size_t k = 0;
  for (auto _ : state) {
    SpfResult r =
        shortest_path(source(d, k++), e, 1, d.db, nullptr, kNone, kNone, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(r.prev->size());
  }
}
BENCHMARK(Spf_PlainTextMaps)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

CandidatePath constraints(bool affinity_srlg, bool bandwidth) {
  CandidatePath cp;
  cp.path_option = "dynamic";
  cp.setup_priority = 3;
  if (affinity_srlg) {
    cp.exclude_affinity_value = "0x4";
    cp.exclude_srlg_list = std::vector<i64>{7, 99, 250};
  }
  if (bandwidth) cp.bandwidth = 500;
  if (affinity_srlg && bandwidth) cp.metric = "te";
  return cp;
}

void constrained(benchmark::State& state, const CandidatePath& cp) {
  const Domain& d = domain(static_cast<int>(state.range(0)));
  RunCaches caches;
  const EndpointDict e = level2_endpoint(d.ids[0]);
  // The view, the constraint table and the bandwidth copy are made once per recalculation run and
  // shared by its policies: outside the timed runs.
  shortest_path_run(source(d, 0), e, 1, d.db, &cp, kNone, kNone, nullptr, nullptr, nullptr);
  std::size_t k = 0;
  for (auto _ : state) {
    auto run =
        shortest_path_run(source(d, k++), e, 1, d.db, &cp, kNone, kNone, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(run->preds.data());
  }
}

void Spf_AffinitySrlg(benchmark::State& state) { constrained(state, constraints(true, false)); }
BENCHMARK(Spf_AffinitySrlg)->Apply(sizes);

void Spf_Bandwidth(benchmark::State& state) { constrained(state, constraints(false, true)); }
BENCHMARK(Spf_Bandwidth)->Apply(sizes);

void Spf_Both(benchmark::State& state) { constrained(state, constraints(true, true)); }
BENCHMARK(Spf_Both)->Apply(sizes);

void Spf_CompileView(benchmark::State& state) {
  const Domain& d = domain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto view = build_compiled_view(d.db.at(1), SpfDomain::kL2);
    benchmark::DoNotOptimize(view->links.data());
  }
}
BENCHMARK(Spf_CompileView)->Apply(sizes);

// What the first constrained run of a recalculation run adds to the compiled view: the link
// attributes only constrained runs read, and the flat copy of the unreserved bandwidth.
void Spf_CompileConstrained(benchmark::State& state) {
  const Domain& d = domain(static_cast<int>(state.range(0)));
  auto view = build_compiled_view(d.db.at(1), SpfDomain::kL2);
  for (auto _ : state) {
    const LinkAttributes attributes = build_link_attributes(*view);
    const LinkBandwidth bandwidth(*view);
    benchmark::DoNotOptimize(attributes.flags.data());
    benchmark::DoNotOptimize(&bandwidth);
  }
}
BENCHMARK(Spf_CompileConstrained)->Apply(sizes);

// Link records are large and scattered over the heap; past the last-level cache their reads set
// a floor under compiling that no bookkeeping of the builder can lower. Compiling finds them cold
// at those sizes, and so does this: the caches are filled with other data before each pass.
void Spf_ReadLinks(benchmark::State& state) {
  const Domain& d = domain(static_cast<int>(state.range(0)));
  auto view = build_compiled_view(d.db.at(1), SpfDomain::kL2);
  const std::vector<const IgpLink*>& links = view->links;
  static std::vector<char> other(std::size_t{96} << 20);
  constexpr std::size_t kAhead = 8;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < other.size(); i += 64) ++other[i];
    state.ResumeTiming();
    i64 sum = 0;
    for (std::size_t k = 0; k < links.size(); ++k) {
      if (k + kAhead < links.size()) {
        const IgpLink& next = *links[k + kAhead];
        __builtin_prefetch(&next.remote_igp_router_id);
        __builtin_prefetch(&next.multi_topology_id);
        __builtin_prefetch(&next.bgp_ls_attributes->te_default_metric);
        __builtin_prefetch(reinterpret_cast<const char*>(&next.bgp_ls_attributes) +
                           sizeof(IgpLinkBgpLsAttributes));
      }
      const IgpLink& l = *links[k];
      sum += static_cast<i64>(l.remote_igp_router_id.size()) + l.multi_topology_id.value_or(0);
      if (const auto& a = l.bgp_ls_attributes) {
        sum += a->igp_metric.value_or(0) + a->te_default_metric.value_or(0);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(Spf_ReadLinks)->Apply(sizes);

void Bgl_Dijkstra(benchmark::State& state) {
  using Graph =
      boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                            boost::property<boost::edge_weight_t, int>>;
  const Domain& d = domain(static_cast<int>(state.range(0)));
  const Graph g(d.edges.begin(), d.edges.end(), d.weights.begin(), d.ids.size());
  std::vector<Graph::vertex_descriptor> pred(d.ids.size());
  std::vector<int> dist(d.ids.size());
  std::size_t k = 0;
  for (auto _ : state) {
    const auto s = static_cast<Graph::vertex_descriptor>((k++ * 7919) % d.ids.size());
    boost::dijkstra_shortest_paths(g, s,
                                   boost::predecessor_map(pred.data()).distance_map(dist.data()));
    benchmark::DoNotOptimize(dist.data());
  }
}
BENCHMARK(Bgl_Dijkstra)->Apply(sizes);

void Spf_Literal(benchmark::State& state) {
  const Domain& d = domain(static_cast<int>(state.range(0)));
  const EndpointDict e = level2_endpoint(d.ids[0]);
  std::size_t k = 0;
  for (auto _ : state) {
    auto r = reference::literal_shortest_path(source(d, k++), e, 1, d.db, nullptr, kNone, kNone,
                                              nullptr, nullptr);
    benchmark::DoNotOptimize(r.prev->size());
  }
}
BENCHMARK(Spf_Literal)->Arg(1000)->Unit(benchmark::kMillisecond);

// Prints the usual console lines and keeps each benchmark's time per size for the closing table:
// the best of the repetitions (--benchmark_repetitions), which a shared machine disturbs least.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.run_name.function_name;
      const int size = std::stoi(r.run_name.args);
      const double us =
          r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e6;
      auto [it, added] = times_[size].emplace(name, us);
      if (!added && us < it->second) it->second = us;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%7s %10s %10s %10s %10s %10s %10s %10s %10s %8s %8s %8s %8s %8s %8s\n", "nodes",
                "plain us", "boost us", "aff+srlg", "bandwidth", "both", "compile", "compile-c",
                "read-links", "aff/pl", "bw/pl", "both/pl", "cmp/pl", "cmp-c/pl", "read/cmp");
    for (const auto& [size, row] : times_) {
      auto at = [&row](const char* name) {
        auto it = row.find(name);
        return it == row.end() ? 0.0 : it->second;
      };
      const double plain = at("Spf_Plain");
      auto ratio = [plain](double t) { return plain > 0 ? t / plain : 0.0; };
      const double compile = at("Spf_CompileView");
      std::printf(
          "%7d %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f %8.2f %8.2f "
          "%8.2f %8.2f\n",
          size, plain, at("Bgl_Dijkstra"), at("Spf_AffinitySrlg"), at("Spf_Bandwidth"),
          at("Spf_Both"), compile, at("Spf_CompileConstrained"), at("Spf_ReadLinks"),
          ratio(at("Spf_AffinitySrlg")), ratio(at("Spf_Bandwidth")), ratio(at("Spf_Both")),
          ratio(compile), ratio(at("Spf_CompileConstrained")),
          compile > 0 ? at("Spf_ReadLinks") / compile : 0.0);
    }
    std::fflush(stdout);
  }

 private:
  std::map<int, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  TableReporter reporter;
  return qv::run_benchmarks(argc, argv, &reporter);
}
