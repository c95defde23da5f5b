#pragma once

// Expansion of a mesh template into one SR-TE policy per node pair of its topology.

#include <functional>
#include <map>
#include <string>

#include "common/log_sink.h"
#include "mesh/mesh_template.h"
#include "mesh/policy_id_manager.h"
#include "policy/policy.h"
#include "topology/stores.h"

namespace qv {

// The policies of one active template, by name, each with `mesh_template_name` set, valid, not
// shut down, not yet successful, and its index taken from `id_manager` under its name. Never fails;
// what prevents a policy is skipped (a template without color or topology gives none), and each
// skip is told by a "template" line when debug is on. Reachability tests go through the active
// ReachabilityMemo, so a run costs one shortest-path run per local node of a tested domain.
std::map<std::string, Policy> generate_policies_from_mesh_template(
    const std::string& template_name, const MeshTemplate& mesh_template,
    const TopologyDatabase& topologies, PolicyIdManager& id_manager, LogSink& log, bool debug);

// Receives the policies one by one as they are made. A pair met in both IS-IS levels gives one
// name twice: the later policy stands.
using GeneratedPolicySink = std::function<void(std::string name, Policy policy)>;

// The same, handing each policy on as it is made, so that no second copy of a template's policies
// is held at once.
void generate_policies_from_mesh_template(const std::string& template_name,
                                          const MeshTemplate& mesh_template,
                                          const TopologyDatabase& topologies,
                                          PolicyIdManager& id_manager, LogSink& log, bool debug,
                                          const GeneratedPolicySink& sink);

}  // namespace qv
