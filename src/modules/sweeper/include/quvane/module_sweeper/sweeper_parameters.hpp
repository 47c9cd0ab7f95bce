#pragma once

// The parameter tree that both sweeper implementations present, declared once as static
// descriptors: the general sweeper and the Fenvik sweeper build their parameters from them, and
// the facade's placeholder lists them before either exists.

#include <string>
#include <variant>
#include <vector>

#include "quvane/module_base/module_node.hpp"
#include "quvane/module_base/module_node_list.hpp"

namespace quvane::sweeper {

extern const ModuleNode<std::string> device;
extern const ModuleNode<std::string> gridNode;
extern const ModuleNode<double> start;
extern const ModuleNode<double> stop;
extern const ModuleNode<long long> loopCount;
extern const ModuleNode<long long> endless;
extern const ModuleNode<long long> sampleCount;
extern const ModuleNode<double> settlingTime;
extern const ModuleNode<double> settlingTc;
extern const ModuleNode<double> settlingInaccuracy;
extern const ModuleNode<long long> xMapping;
extern const ModuleNode<long long> phaseUnwrap;
extern const ModuleNode<long long> scan;
extern const ModuleNode<long long> order;
extern const ModuleNode<double> bandwidth;
extern const ModuleNode<double> maxBandwidth;
extern const ModuleNode<long long> bandwidthOverlap;
extern const ModuleNode<double> omegaSuppression;
extern const ModuleNode<double> averagingTc;
extern const ModuleNode<long long> averagingSample;
extern const ModuleNode<double> averagingTime;
extern const ModuleNode<long long> bandwidthControl;
extern const ModuleNode<long long> sincFilter;
extern const ModuleNode<long long> clearHistory;
extern const ModuleNode<long long> historyLength;
extern const ModuleNode<double> remainingTime;
extern const ModuleNode<long long> awgControl;
extern const ModuleNode<long long> filterMode;

using AnyNode = std::variant<const ModuleNode<std::string>*, const ModuleNode<double>*, const ModuleNode<long long>*>;

/// The 28 descriptors in declaration order (the general sweeper's registration order).
const std::vector<AnyNode>& all();

/// The 35 listing entries: the 28 descriptors and the seven save parameters, sorted by path.
std::vector<ModuleNodeEntry> listingEntries();

}  // namespace quvane::sweeper

namespace quvane {

/// e^-tc (first-order settling), with a warning that the tc form is deprecated.
double settlingTcToInaccuracy(double tc);

}  // namespace quvane
