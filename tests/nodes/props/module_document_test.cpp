// The compiled-in module document: a rule per documented module parameter with its unit, options and
// keywords, read the way the module framework reads it (paths relative to the module).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/property_tree/ptree.hpp>

#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "quvane/node_props/standard_node_props.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

const NodeProps& moduleProps() {
  static const NodeProps instance(
      std::make_shared<GenericNodePropsContext>(test::kNoFile, moduleNodePropsDocument()));
  return instance;
}

// Rule paths per module in document order, "path=unit" where the unit attribute is "true".
const std::vector<std::pair<std::string, std::string>> kModules{
    {"common",
     "save/save;save/directory;save/filename;save/fileformat;save/csvseparator;save/csvlocale;"
     "save/saveonread"},
    {"multiDeviceSyncModule", "devices;group;message;phasesync;recover;start;status"},
    {"awgModule",
     "awg/enable;compiler/start;compiler/sourcefile;compiler/sourcestring;compiler/upload;"
     "compiler/waveforms;compiler/status;compiler/statusstring;elf/upload;elf/file;elf/status;"
     "elf/checksum;mds/enable;mds/group;device;index;sequencertype;directory;progress"},
    {"deviceSettings", "device;path;filename;command;throwonerror;errortext;finished"},
    {"impedanceModule",
     "directory;calibrate;device;step;mode;status;loads/0/r=Ohm;loads/1/r=Ohm;loads/2/r=Ohm;"
     "loads/3/r=Ohm;loads/0/c=F;loads/1/c=F;loads/2/c=F;loads/3/c=F;freq/start=Hz;freq/stop=Hz;"
     "freq/samplecount;highimpedanceload;openstep;expectedstatus;message;comment;validation;"
     "precision;todevice;progress;filename;path;save;load"},
    {"pidAdvisor",
     "calculate;response;todevice;pid/p=Output Unit / Input Unit;"
     "pid/i=Output Unit / (Input Unit . s);pid/d=(Output Unit . s) / Input Unit;"
     "pid/dlimittimeconstant=Seconds;pid/autobw;pid/autolimit;pid/mode;pid/rate=Hz;pid/targetbw=Hz;"
     "pid/type;demod/harmonic;demod/order;demod/timeconstant=Seconds;display/freqstart=Hz;"
     "display/freqstop=Hz;display/timestart=Seconds;display/timestop=Seconds;dut/bw=Hz;dut/damping;"
     "dut/delay=Seconds;dut/fcenter=Hz;dut/gain=Depends on Input, Output, and DUT model;dut/q;"
     "dut/source;advancedmode;auto;device;index;targetbw=Hz;tf/closedloop;tf/input;tf/output;tune;"
     "tuner/mode;tuner/averagetime=Seconds;bode;bw=Hz;impulse;pm=deg;pmfreq=Hz;progress;stable;step;"
     "targetfail"},
    {"scopeModule",
     "averager/restart;averager/weight;averager/resamplingmode;fft/power;fft/spectraldensity;"
     "fft/window;clearhistory;externalscaling;historylength;lastreplace;mode;error;records"},
    {"sweep",
     "device;gridnode=Node;awgcontrol;start=Many;stop=Many;samplecount;endless;remainingtime=Seconds;"
     "averaging/sample=Samples;averaging/tc=TC;averaging/time=Seconds;settling/time=Seconds;"
     "settling/inaccuracy;settling/tc=TC;bandwidthcontrol;bandwidthoverlap;bandwidth=Hz;order;"
     "maxbandwidth=Hz;omegasuppression=dB;loopcount;phaseunwrap;sincfilter;filtermode;scan;xmapping;"
     "historylength;clearhistory"},
    {"dataAcquisitionModule",
     "clearhistory;duration=Seconds;findlevel;forcetrigger;spectrum/autobandwidth;eventcount/mode;fft/"
     "absolute;"
     "fft/window;grid/cols;grid/direction;grid/mode;grid/overwrite;grid/repetitions;grid/rowrepetition;grid/"
     "rows;"
     "grid/waterfall;holdoff/count;holdoff/time=Seconds;pulse/max=Seconds;pulse/min=Seconds;spectrum/enable;"
     "spectrum/frequencyspan;spectrum/"
     "overlapped;awgcontrol;bandwidth=Hz;bitmask;bits;count;delay=Seconds;device;"
     "edge;enable;endless;flags;historylength;hysteresis=Many;level=Many;preview;refreshrate=Hz;triggernode;"
     "type;"
     "buffercount;buffersize=Seconds;triggered"},
    {"precompensationAdvisor",
     "samplingfreq=Hz;device;bounces/([0-9]+)/enable;bounces/([0-9]+)/amplitude;bounces/([0-9]+)/delay;"
     "exponentials/([0-9]+)/enable;exponentials/([0-9]+)/amplitude;exponentials/([0-9]+)/"
     "timeconstant=Seconds;"
     "highpass/([0-9]+)/enable;highpass/([0-9]+)/timeconstant=Seconds;fir/enable;fir/coefficients;latency/"
     "enable;"
     "latency/value;wave/input/length;wave/input/source;wave/input/awgindex;wave/input/waveindex;"
     "wave/input/inputvector;wave/input/delay=Seconds;wave/input/gain;wave/input/offset=V;"
     "wave/input/samplingfreq=Hz;wave/input/statusstring;wave/output/initialwave;wave/output/forwardwave;"
     "wave/output/backwardwave"},
    {"quantumAnalyzerModule", "clearhistory;historylength;rotation;scalingi;scalingq;shifti;shiftq"},
    {"trigger",
     "device;buffersize;flags;endless;forcetrigger;historylength;clearhistory;triggered;awgcontrol;"
     "([0-9]+)/eventcount/mode;([0-9]+)/holdoff/count;([0-9]+)/holdoff/time=Seconds;([0-9]+)/pulse/max;"
     "([0-9]+)/pulse/min;([0-9]+)/grid/mode;([0-9]+)/grid/repetitions;([0-9]+)/grid/operation;"
     "([0-9]+)/grid/cols;([0-9]+)/grid/rows;([0-9]+)/grid/direction;([0-9]+)/bandwidth=Hz;"
     "([0-9]+)/bitmask;([0-9]+)/bits;([0-9]+)/count;([0-9]+)/delay=Seconds;([0-9]+)/duration=Seconds;"
     "([0-9]+)/edge;([0-9]+)/findlevel;([0-9]+)/level=Many;([0-9]+)/hysteresis=Many;([0-9]+)/retrigger;"
     "([0-9]+)/triggernode;([0-9]+)/type;([0-9]+)/path;([0-9]+)/source;([0-9]+)/hwtrigsource"},
    {"zoomFFT",
     "device;absolute;bit;endless;loopcount;mode;overlap;window;settling/time=Seconds;settling/tc=TC"},
};

std::vector<std::pair<std::string, std::string>> entries(const std::string& list) {
  std::vector<std::string> items;
  boost::algorithm::split(items, list, boost::algorithm::is_any_of(";"));
  std::vector<std::pair<std::string, std::string>> result;
  for (const std::string& item : items) {
    const auto equals = item.find('=');
    result.emplace_back(item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1));
  }
  return result;
}

// A concrete parameter path for a rule path: groups become index 2.
std::string concrete(const std::string& rulePath) {
  std::string path = rulePath;
  for (auto pos = path.find("([0-9]+)"); pos != std::string::npos; pos = path.find("([0-9]+)")) {
    path.replace(pos, 8, "2");
  }
  return path;
}

// Every leaf rule below a rule, in document order.
void collectLeaves(const NodeRule& rule, std::vector<std::string>& leaves) {
  if (rule.children().empty()) {
    leaves.push_back(rule.fullRegex().str());
  }
  for (const NodeRule& child : rule.children()) {
    collectLeaves(child, leaves);
  }
}

TEST(ModuleDocument, HasOneTopLevelRulePerModuleInOrder) {
  ASSERT_EQ(moduleProps().rules().size(), kModules.size());
  for (size_t i = 0; i < kModules.size(); ++i) {
    EXPECT_EQ(moduleProps().rules()[i].fullRegex().str(), kModules[i].first);
  }
}

TEST(ModuleDocument, DocumentsEveryParameterWithItsUnit) {
  size_t count = 0;
  for (const auto& [module, list] : kModules) {
    std::vector<std::string> leaves;
    for (const NodeRule& rule : moduleProps().rules()) {
      if (rule.fullRegex().str() == module) {
        collectLeaves(rule, leaves);
      }
    }
    std::vector<std::string> expectedLeaves;
    for (const auto& [path, unit] : entries(list)) {
      ++count;
      expectedLeaves.push_back(module + "/" + path);
      const std::string relative = "/" + concrete(path);
      const std::string resolved = moduleProps().resolveNodePath(relative, module);
      EXPECT_EQ(resolved, module + relative);
      EXPECT_NE(moduleProps().getItemValue(resolved, "desc"), "[empty]") << resolved;
      EXPECT_EQ(moduleProps().getItemValue(resolved, "unit"), unit) << resolved;
      EXPECT_EQ(moduleProps().getItemValue(resolved, "unitattr"), unit.empty() ? "false" : "true") << resolved;
    }
    EXPECT_EQ(leaves, expectedLeaves) << module;
  }
  EXPECT_EQ(count, 282u);
}

TEST(ModuleDocument, SaveParametersOfEveryModuleComeFromCommon) {
  for (const std::string module : {"sweep", "scopeModule", "trigger", "zoomFFT", "dataAcquisitionModule"}) {
    EXPECT_EQ(moduleProps().resolveNodePath("/save/fileformat", module), "common/save/fileformat");
    EXPECT_EQ(moduleProps().resolveKeywordValue("/save/fileformat", "", "hdf5", module), 4);
  }
  const auto tree = moduleProps().getOptionsPTree("common/save/fileformat", "");
  std::vector<std::string> values;
  for (const auto& child : tree) {
    values.push_back(child.first);
  }
  EXPECT_THAT(values, ::testing::ElementsAre("0", "1", "2", "3", "4"));
  EXPECT_EQ(tree.get<std::string>("2").rfind("\"zview\": ", 0), 0u);
}

struct KeywordCase {
  std::string module;
  std::string path;
  std::string keyword;
  std::optional<int> value;
};

void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.module << " " << c.path << " " << c.keyword; }

class ModuleKeywords : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(ModuleKeywords, ResolveToTheirOptionValues) {
  const KeywordCase& c = GetParam();
  EXPECT_EQ(moduleProps().resolveKeywordValue(c.path, "", c.keyword, c.module), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ModuleKeywords,
    ::testing::Values(
        KeywordCase{"sweep", "/save/fileformat", "mat", 0}, KeywordCase{"sweep", "save/fileformat", "csv", 1},
        KeywordCase{"sweep", "/save/fileformat", "sxm", 3}, KeywordCase{"sweep", "/xmapping", "log", 1},
        KeywordCase{"sweep", "/scan", "reverse", 3}, KeywordCase{"sweep", "/bandwidthcontrol", "auto", 2},
        KeywordCase{"sweep", "/filtermode", "advanced", 1},
        KeywordCase{"sweep", "/scan", "Reverse", std::nullopt},
        KeywordCase{"sweep", "/scan", "log", std::nullopt},
        KeywordCase{"awgModule", "/sequencertype", "auto-detect", 0},
        KeywordCase{"awgModule", "/sequencertype", "sg", 2},
        KeywordCase{"impedanceModule", "/step", "fourth_load", 3},
        KeywordCase{"impedanceModule", "/mode", "load_load_load", 8},
        KeywordCase{"impedanceModule", "/mode", "short_load", 5},
        KeywordCase{"impedanceModule", "/precision", "high", 1},
        KeywordCase{"pidAdvisor", "/dut/source", "resonator_amplitude", 6},
        KeywordCase{"pidAdvisor", "/dut/source", "low_pass_1st_order", 1},
        KeywordCase{"scopeModule", "/averager/resamplingmode", "pchip", 1},
        KeywordCase{"scopeModule", "/fft/window", "cos_squared", 18},
        KeywordCase{"scopeModule", "/fft/window", "blackman_harris", 3},
        KeywordCase{"scopeModule", "/mode", "exp_moving_average", 1},
        KeywordCase{"scopeModule", "/mode", "fft", 3},
        KeywordCase{"dataAcquisitionModule", "/type", "event_count_trigger", 8},
        KeywordCase{"dataAcquisitionModule", "/type", "continuous", 0},
        KeywordCase{"dataAcquisitionModule", "/edge", "both", 3},
        KeywordCase{"dataAcquisitionModule", "/grid/mode", "linear", 2},
        KeywordCase{"dataAcquisitionModule", "/grid/direction", "bidirectional", 2},
        KeywordCase{"dataAcquisitionModule", "/eventcount/mode", "incrementing_counter", 2},
        KeywordCase{"dataAcquisitionModule", "/fft/window", "exponential", 16},
        KeywordCase{"precompensationAdvisor", "/wave/input/source", "manual", 3},
        KeywordCase{"trigger", "/0/eventcount/mode", "every_sample", 1},
        KeywordCase{"zoomFFT", "/mode", "phase_derivative", 4},
        KeywordCase{"zoomFFT", "/window", "hamming", 2},
        KeywordCase{"multiDeviceSyncModule", "/status", "error", std::nullopt}));

TEST(ModuleDocument, OptionsWithoutKeywordsAreListed) {
  const auto gridModes = moduleProps().getOptionsPTree("dataAcquisitionModule/grid/mode", "");
  EXPECT_EQ(gridModes.size(), 3u);
  EXPECT_EQ(gridModes.get<std::string>("4").find('"'), std::string::npos);
  const auto status = moduleProps().getOptionsPTree("multiDeviceSyncModule/status", "");
  std::vector<std::string> values;
  for (const auto& child : status) {
    values.push_back(child.first);
  }
  EXPECT_THAT(values, ::testing::ElementsAre("-1", "0", "1", "2"));
}

TEST(ModuleDocument, ModulesWithoutRulesShowTheDefaultExceptForCommonParameters) {
  for (const std::string module : {"pllAdvisor", "saveEngine"}) {
    EXPECT_EQ(moduleProps().resolveNodePath("/device", module), "/device");
    EXPECT_EQ(moduleProps().getItemValue(moduleProps().resolveNodePath("/device", module), "desc"), "[empty]");
    EXPECT_EQ(moduleProps().getItemValue(moduleProps().resolveNodePath("/device", module), "unit"), "");
    EXPECT_EQ(moduleProps().resolveNodePath("/save/filename", module), "common/save/filename");
  }
}

}  // namespace
}  // namespace quvane
