#include "quvane/module_sweeper/sweeper_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quvane/foundation/logging.hpp"

namespace quvane::sweeper {
namespace {

constexpr double kLowest = std::numeric_limits<double>::lowest();
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kYear = 31536000.0;
constexpr int32_t kRw = ModuleParam::kSettable;
constexpr int32_t kRo = ModuleParam::kReadOnly;

}  // namespace

const ModuleNode<std::string> device{"device", "", kRw};
const ModuleNode<std::string> gridNode{"gridnode", "oscs/0/freq", kRw};
// The sweep range must be numbers: a NaN bound would make every grid point NaN, and an infinite one
// was clamped to the largest double and then to the instrument's range without a word.
const ModuleNode<double> start{"start", kLowest, kLargest, nullptr, nullptr, 1000, kRw, true};
const ModuleNode<double> stop{"stop", kLowest, kLargest, nullptr, nullptr, 1000000, kRw, true};
const ModuleNode<long long> loopCount{"loopcount", 1, 1000, nullptr, nullptr, 1, kRw};
const ModuleNode<long long> endless{"endless", 0, 1, nullptr, nullptr, 0, kRw};
const ModuleNode<long long> sampleCount{"samplecount", 2, 100000, nullptr, nullptr, 100, kRw};
// Settling, averaging and bandwidths set the waits and filters of each point: a NaN one would
// never settle or never end.
const ModuleNode<double> settlingTime{"settling/time", 0, kYear, nullptr, nullptr, 0, kRw, true};
const ModuleNode<double> settlingTc{"settling/tc", 0, 1000000, nullptr, nullptr, 5, kRw, true};
const ModuleNode<double> settlingInaccuracy{"settling/inaccuracy", 1e-15, 0.1, nullptr, nullptr, 0.01, kRw, true};
const ModuleNode<long long> xMapping{"xmapping", 0, 1, nullptr, nullptr, 0, kRw};
const ModuleNode<long long> phaseUnwrap{"phaseunwrap", 0, 1, nullptr, nullptr, 0, kRw};
const ModuleNode<long long> scan{"scan", 0, 3, nullptr, nullptr, 0, kRw};
const ModuleNode<long long> order{"order", 0, 8, nullptr, nullptr, 0, kRw};
const ModuleNode<double> bandwidth{"bandwidth", kLowest, kLargest, nullptr, nullptr, 100, kRw, true};
const ModuleNode<double> maxBandwidth{"maxbandwidth", 0, 600000000, nullptr, nullptr, 1250000, kRw, true};
const ModuleNode<long long> bandwidthOverlap{"bandwidthoverlap", 0, 1, nullptr, nullptr, 0, kRw};
const ModuleNode<double> omegaSuppression{"omegasuppression", 0, 1000, nullptr, nullptr, 60, kRw, true};
const ModuleNode<double> averagingTc{"averaging/tc", 0, kLargest, nullptr, nullptr, 5, kRw, true};
const ModuleNode<long long> averagingSample{"averaging/sample", 1, std::numeric_limits<long long>::max(), nullptr,
                                            nullptr, 1, kRw};
const ModuleNode<double> averagingTime{"averaging/time", 0, kYear, nullptr, nullptr, 0.001, kRw, true};
const ModuleNode<long long> bandwidthControl{"bandwidthcontrol", 0, 2, nullptr, nullptr, 2, kRw};
const ModuleNode<long long> sincFilter{"sincfilter", 0, 1, nullptr, nullptr, 0, kRw};
// A request: the run step clears the history and sets it back to 0.
const ModuleNode<long long> clearHistory{"clearhistory", 0, 1, nullptr, nullptr, 0, kRw | ModuleParam::kRequest};
const ModuleNode<long long> historyLength{"historylength", 0, 1000000, nullptr, nullptr, 100000, kRw};
const ModuleNode<double> remainingTime{"remainingtime", kLowest, kLargest, nullptr, nullptr, kNaN, kRo};
const ModuleNode<long long> awgControl{"awgcontrol", 0, 1, nullptr, nullptr, 0, kRw};
const ModuleNode<long long> filterMode{"filtermode", 0, 1, nullptr, nullptr, 0, kRw};

const std::vector<AnyNode>& all() {
  static const std::vector<AnyNode> nodes{
      &device,           &gridNode,         &start,       &stop,         &loopCount,    &endless,
      &sampleCount,      &settlingTime,     &settlingTc,  &settlingInaccuracy,          &xMapping,
      &phaseUnwrap,      &scan,             &order,       &bandwidth,    &maxBandwidth, &bandwidthOverlap,
      &omegaSuppression, &averagingTc,      &averagingSample,            &averagingTime,
      &bandwidthControl, &sincFilter,       &clearHistory, &historyLength, &remainingTime, &awgControl,
      &filterMode,
  };
  return nodes;
}

std::vector<ModuleNodeEntry> listingEntries() {
  std::vector<ModuleNodeEntry> entries;
  for (const AnyNode& node : all()) {
    std::visit(
        [&](const auto* n) {
          using N = std::decay_t<decltype(*n)>;
          const char* type = std::is_same_v<N, ModuleNode<std::string>> ? "String"
                             : std::is_same_v<N, ModuleNode<double>>    ? "Double"
                                                                        : "Integer (64 bit)";
          entries.push_back({"/" + n->name, type, n->readOnly()});
        },
        node);
  }
  // The save parameters of every sweeper's save object.
  const std::vector<std::pair<const char*, const char*>> save{
      {"/save/fileformat", "Integer (64 bit)"}, {"/save/directory", "String"}, {"/save/filename", "String"},
      {"/save/csvseparator", "String"},         {"/save/csvlocale", "String"}, {"/save/save", "Integer (64 bit)"},
      {"/save/saveonread", "Integer (64 bit)"},
  };
  for (const auto& [path, type] : save) entries.push_back({path, type, false});
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return entries;
}

}  // namespace quvane::sweeper

namespace quvane {

double settlingTcToInaccuracy(double tc) {
  const double inaccuracy = std::exp(-tc);
  QV_LOG(warning) << "Sweeper: Deprecated usage of tc settling time specification. "
                  << "Use settling/inaccuracy instead. "
                  << "Will use first order settling behavior to convert " << tc << " tc to " << inaccuracy
                  << " inaccuracy setting.";
  return inaccuracy;
}

}  // namespace quvane
