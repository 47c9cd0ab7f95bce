// Every settable number of every module that the factory makes, set to each value that its own
// limits and its documented options call for: both ends, one past each end, every value between
// two options, NaN, both infinities, 1e300 and a negative count. A set is refused with 0x801F and
// the value in use stays, or it is taken with a warning that names the value a following get
// returns, or it is taken as given; nothing is changed without a word.
//
// The rows come from the modules themselves (their parameter registries and their documentation),
// not from a list of ours; each module of the factory is a case of its own (the save engine has
// no settable number). The rows and what became of them are written for the same test through qvDAQ
// (qvdaq_param_table_test.m), which runs a sample of them.

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <iomanip>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/test/eventually.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/module_base/module_param.hpp"
#include "quvane/test/factory_modules.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane::test {
namespace {

constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();

/// A value as a set sends it: an integer, or a double (also into an integer parameter).
using Value = std::variant<int64_t, double>;

std::string text(const Value& value) {
  std::ostringstream out;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    out << *i;
  } else {
    const double d = std::get<double>(value);
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Inf" : "-Inf";
    out << std::setprecision(17) << d;
  }
  return out.str();
}

struct Row {
  std::string path;  // below the module
  bool integer;
  bool request;
  Value value;
  bool gap;  // between two documented options
};

/// The integers that lie between two neighbouring documented options of the parameter: all of a
/// short gap, the ends and the middle of a long one.
std::vector<int64_t> gapsBetweenOptions(const std::string& listing) {
  namespace pt = boost::property_tree;
  pt::ptree root;
  std::istringstream in(listing);
  pt::read_json(in, root);
  std::set<int64_t> options;
  for (const auto& [node, item] : root) {
    if (const auto found = item.get_child_optional("Options")) {
      for (const auto& [value, description] : *found) options.insert(std::stoll(value));
    }
  }
  std::vector<int64_t> gaps;
  for (auto next = options.begin(); next != options.end() && std::next(next) != options.end(); ++next) {
    const int64_t first = *next + 1;
    const int64_t last = *std::next(next) - 1;
    if (last - first < 16) {
      for (int64_t v = first; v <= last; ++v) gaps.push_back(v);
    } else {
      gaps.insert(gaps.end(), {first, first + (last - first) / 2, last});
    }
  }
  return gaps;
}

/// One past an end of a double range: 1 beyond a small bound, twice a large one, an infinity
/// beyond the largest double.
double beyond(double bound, double direction) { return bound + direction * std::max(1.0, std::abs(bound)); }

std::vector<Row> rowsOf(CoreModule& module, const std::string& moduleName) {
  std::vector<Row> rows;
  for (const auto& [path, param] : module.parameters()) {
    if (!param || param->isReadOnly()) continue;
    std::vector<Value> values;
    bool integer = false;
    std::vector<int64_t> gaps;
    if (const auto* p = dynamic_cast<const ModuleParamInt*>(param.get())) {
      integer = true;
      const ModuleParamLimits<int64_t>& l = p->limits();
      values = {l.min, l.max};
      if (l.min > kIntMin) values.emplace_back(l.min - 1);
      if (l.max < kIntMax) values.emplace_back(l.max + 1);
      gaps = gapsBetweenOptions(module.listNodesJSON(moduleName + path, 0));
      for (const int64_t g : gaps) values.emplace_back(g);
      values.emplace_back(int64_t{-1});
    } else if (const auto* p = dynamic_cast<const ModuleParamDouble*>(param.get())) {
      const ModuleParamLimits<double>& l = p->limits();
      values = {l.min, l.max, beyond(l.min, -1), beyond(l.max, 1), -1.0};
    } else {
      continue;
    }
    for (const double d : {kNaN, kInf, -kInf, 1e300}) values.emplace_back(d);
    std::set<std::string> seen;
    for (const Value& v : values) {
      if (!seen.insert(text(v)).second) continue;
      const bool gap = std::holds_alternative<int64_t>(v) &&
                       std::find(gaps.begin(), gaps.end(), std::get<int64_t>(v)) != gaps.end();
      rows.push_back(Row{path, integer, param->isRequest(), v, gap});
    }
  }
  return rows;
}

/// What became of a set. A request is served when it reads 0 again; it failed when the module could
/// not do what it asks (a save without results) and said so with an error of its own.
enum class Outcome { refused, warned, asGiven, served, failed };
constexpr int kOutcomes = 5;

const char* name(Outcome o) {
  switch (o) {
    case Outcome::refused: return "refused";
    case Outcome::warned: return "warned";
    case Outcome::asGiven: return "as given";
    case Outcome::served: return "served";
    case Outcome::failed: return "failed";
  }
  return "?";
}

/// The value a get returns: the integer of an integer parameter, the number of a double one.
struct Held {
  int64_t integer = 0;
  double number = 0;
};

class ModuleParamTableTest : public ::testing::TestWithParam<ModuleMaker> {
 protected:
  static void SetUpTestSuite() {
    // The instruments the modules below are made with (qvdaq_param_table_test starts its server so).
    sim::SimOptions options;
    options.devices = std::set<std::string>{"dev2345", "dev8047", "dev12000", "dev7004"};
    server = new sim::DataServerSim(options);
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, ""); }

  Held get(uint64_t module, const Row& row) {
    Held h;
    if (row.integer) {
      h.integer = api.moduleGetInt(module, row.path);
      h.number = static_cast<double>(h.integer);
    } else {
      h.number = api.moduleGetDouble(module, row.path);
    }
    return h;
  }

  std::optional<std::string> set(uint64_t module, const std::string& path, const Value& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return api.setModuleParameterAndReport(module, path, *i);
    return api.setModuleParameterAndReport(module, path, std::get<double>(value));
  }

  static sim::DataServerSim* server;
  ApiSession api;
};

sim::DataServerSim* ModuleParamTableTest::server = nullptr;

bool same(const Row& row, const Held& a, const Held& b) {
  if (row.integer) return a.integer == b.integer;
  return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
}

/// Whether the held value is the one given, as the parameter converts it (an integer parameter
/// truncates a double toward zero).
bool takenAsGiven(const Row& row, const Held& held) {
  if (const auto* i = std::get_if<int64_t>(&row.value)) return row.integer ? held.integer == *i : held.number == *i;
  const double d = std::get<double>(row.value);
  if (!row.integer) return held.number == d || (std::isnan(d) && std::isnan(held.number));
  return std::isfinite(d) && std::abs(d) < 9.2e18 && held.integer == static_cast<int64_t>(std::trunc(d));
}

/// The held value as the warning names it.
std::string heldText(const Row& row, const Held& held) {
  std::ostringstream out;
  if (row.integer) {
    out << held.integer;
  } else {
    out << held.number;
  }
  return out.str();
}

TEST_P(ModuleParamTableTest, EverySetIsRefusedOrTakenAsGivenOrNamesTheValueTaken) {
  const ModuleMaker& maker = GetParam();
  const uint64_t module = api.createModule(maker.name);
  if (!maker.device.empty()) api.setModuleParameter<std::string>(module, "device", maker.device);
  CoreModule& core = api.getModuleByHandle(module);
  const std::vector<Row> rows = rowsOf(core, maker.name);
  if (CoreModuleFactory::getModuleType(maker.name, 0) == CoreModuleFactory::kSaveEngine) {
    EXPECT_TRUE(rows.empty()) << "the save engine has a settable number";
    api.moduleClear(module);
    return;
  }
  ASSERT_FALSE(rows.empty());
  // The module as qvDAQ makes it, then one line per row: path, kind, value, outcome, value held,
  // request or setting.
  std::ofstream written(std::string(QUVANE_PARAM_TABLE_DIR) + "/" + maker.label + ".tsv");
  written << maker.name << '\t' << maker.device << '\n';
  int counts[kOutcomes] = {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " = " + text(row.value));
    const Held before = get(module, row);
    LogCapture log;
    Outcome outcome;
    std::optional<std::string> note;
    std::string failure;
    try {
      note = set(module, row.path, row.value);
      outcome = note ? Outcome::warned : Outcome::asGiven;
    } catch (const QVException& e) {
      outcome = e.code() == QV_ERROR_INVALID_ARGUMENT ? Outcome::refused : Outcome::failed;
      failure = e.what();
    }
    Held after;
    try {
      after = get(module, row);
      // A module whose thread was busy for longer than the set waits took the set with the get,
      // and its warning is in the log alone.
      if (outcome == Outcome::asGiven && !takenAsGiven(row, after)) {
        note = log.lastMessage("warning", row.path);
        if (note) outcome = Outcome::warned;
      }
      // What a request does may fail after its set (a save without results), on the step that
      // served it: the get or, at the latest, the set of 0 that runs after that step hears it. A
      // save is written on a thread of its own, whose failure the module's next call hears once
      // the flag has fallen.
      if (row.request && outcome != Outcome::refused) {
        const bool save = row.path.ends_with("save/save");
        if (save) test::eventually([&] { return get(module, row).integer == 0; });
        set(module, row.path, int64_t{0});
        // The thread may take up the save only after the first look: the next row starts at rest.
        if (save) test::eventually([&] { return get(module, row).integer == 0; });
      }
    } catch (const QVException& e) {
      outcome = Outcome::failed;
      failure = e.what();
      after = get(module, row);
    }
    switch (outcome) {
      case Outcome::refused:
        EXPECT_TRUE(same(row, before, after)) << "refused, yet " << heldText(row, after) << " held";
        break;
      case Outcome::failed:
        // A request the module could not do (a save without results) says why; a setting that
        // fails for another reason than its value has no place here.
        EXPECT_TRUE(row.request) << "failed: " << failure;
        break;
      case Outcome::warned:
        EXPECT_TRUE(log.hasLine("warning", *note)) << *note << " not logged:\n" << log.text();
        EXPECT_TRUE(row.request || !takenAsGiven(row, after)) << *note << ", yet taken as given";
        if (note->starts_with("Module parameter /") && !(row.request && after.integer == 0)) {
          const std::string ending = " to " + heldText(row, after);
          EXPECT_TRUE(note->ends_with(ending)) << *note << ", but a get returns " << heldText(row, after);
        }
        break;
      case Outcome::asGiven:
        if (!takenAsGiven(row, after) && row.request && after.integer == 0) {
          outcome = Outcome::served;
          break;
        }
        EXPECT_TRUE(takenAsGiven(row, after)) << "changed to " << heldText(row, after) << " without a word";
        EXPECT_FALSE(row.gap) << "between two options, taken as given";
        EXPECT_FALSE(log.contains("Module parameter " + row.path + " clamped")) << log.text();
        break;
      case Outcome::served:
        break;
    }
    ++counts[static_cast<int>(outcome)];
    written << row.path << '\t' << (row.integer ? "integer" : "double") << '\t' << text(row.value) << '\t'
            << name(outcome) << '\t' << (outcome == Outcome::refused ? "" : heldText(row, after)) << '\t'
            << (row.request ? "request" : "setting") << '\n';
    if (outcome == Outcome::refused || row.request || same(row, before, after)) continue;
    try {
      set(module, row.path, row.integer ? Value(before.integer) : Value(before.number));
    } catch (const QVException&) {
    }
  }
  std::cout << maker.label << ": " << rows.size() << " rows, " << counts[0] << " refused, " << counts[1]
            << " warned, " << counts[2] << " taken as given, " << counts[3] << " served, " << counts[4]
            << " failed" << std::endl;
  api.moduleClear(module);
}

/// Every module of the factory, and the sweeper once more on an instrument of the FENVIKLI family.
std::vector<ModuleMaker> tableModules() {
  std::vector<ModuleMaker> makers = factoryModules();
  makers.push_back({"sweep", "dev12000", "fenvik_sweep"});
  return makers;
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleParamTableTest, ::testing::ValuesIn(tableModules()),
                         [](const ::testing::TestParamInfo<ModuleMaker>& info) { return info.param.label; });

}  // namespace
}  // namespace quvane::test
