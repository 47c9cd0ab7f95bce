#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/resources.hpp"

#include <cmath>
#include <stdexcept>

namespace quvane::kadrel {

namespace {

double power2(unsigned exponent) { return std::ldexp(1.0, static_cast<int>(exponent)); }

struct Declarer {
  Resources& scope;
  void operator()(const std::string& name, double value) const {
    scope.declareConst(name, VarType::attrNone, value);
  }
  // name0 .. name<count-1> holding 2^i, then the "ALL" and "NONE" masks.
  void masks(const std::string& prefix, unsigned count) const {
    for (unsigned i = 0; i < count; ++i) (*this)(prefix + std::to_string(i), power2(i));
    (*this)(prefix + "ALL", power2(count) - 1);
    (*this)(prefix + "NONE", 0);
  }
  void rates(const char* const (&names)[14]) const {
    for (unsigned n = 0; n < 14; ++n) (*this)(names[n], n);
  }
};

constexpr const char* kRates1800[14] = {
    "AWG_RATE_1800MHZ", "AWG_RATE_900MHZ", "AWG_RATE_450MHZ", "AWG_RATE_225MHZ",
    "AWG_RATE_112MHZ", "AWG_RATE_56MHZ", "AWG_RATE_28MHZ", "AWG_RATE_14MHZ",
    "AWG_RATE_7MHZ", "AWG_RATE_3P5MHZ", "AWG_RATE_1P8MHZ", "AWG_RATE_880KHZ",
    "AWG_RATE_440KHZ", "AWG_RATE_220KHZ"};
constexpr const char* kRates2400[14] = {
    "AWG_RATE_2400MHZ", "AWG_RATE_1200MHZ", "AWG_RATE_600MHZ", "AWG_RATE_300MHZ",
    "AWG_RATE_150MHZ", "AWG_RATE_75MHZ", "AWG_RATE_37P5MHZ", "AWG_RATE_18P75MHZ",
    "AWG_RATE_9P4MHZ", "AWG_RATE_4P5MHZ", "AWG_RATE_2P34MHZ", "AWG_RATE_1P2MHZ",
    "AWG_RATE_586KHZ", "AWG_RATE_293KHZ"};
constexpr const char* kRates2000[14] = {
    "AWG_RATE_2000MHZ", "AWG_RATE_1000MHZ", "AWG_RATE_500MHZ", "AWG_RATE_250MHZ",
    "AWG_RATE_125MHZ", "AWG_RATE_62P5MHZ", "AWG_RATE_31P25MHZ", "AWG_RATE_15P63MHZ",
    "AWG_RATE_7P81MHZ", "AWG_RATE_3P9MHZ", "AWG_RATE_1P95MHZ", "AWG_RATE_976KHZ",
    "AWG_RATE_488KHZ", "AWG_RATE_244KHZ"};

// Trigger bits by index; an empty mask name marks the bits that have an index constant only.
struct TriggerBit {
  const char* mask;
  const char* index;
};
constexpr TriggerBit kTriggerBits[32] = {
    {"AWG_ANA_TRIGGER1", "AWG_ANA_TRIGGER1_INDEX"},
    {"AWG_ANA_TRIGGER2", "AWG_ANA_TRIGGER2_INDEX"},
    {"AWG_DIG_TRIGGER1", "AWG_DIG_TRIGGER1_INDEX"},
    {"AWG_DIG_TRIGGER2", "AWG_DIG_TRIGGER2_INDEX"},
    {"AWG_DEMOD_TRIGGER1", "AWG_DEMOD_TRIGGER1_INDEX"},
    {"AWG_DEMOD_TRIGGER2", "AWG_DEMOD_TRIGGER2_INDEX"},
    {"AWG_DEMOD_TRIGGER3", "AWG_DEMOD_TRIGGER3_INDEX"},
    {"AWG_DEMOD_TRIGGER4", "AWG_DEMOD_TRIGGER4_INDEX"},
    {"AWG_DEMOD_TRIGGER5", "AWG_DEMOD_TRIGGER5_INDEX"},
    {"AWG_DEMOD_TRIGGER6", "AWG_DEMOD_TRIGGER6_INDEX"},
    {"AWG_DEMOD_TRIGGER7", "AWG_DEMOD_TRIGGER7_INDEX"},
    {"AWG_DEMOD_TRIGGER8", "AWG_DEMOD_TRIGGER8_INDEX"},
    {"AWG_DEMODRATEMAX_TRIGGER1", "AWG_DEMODRATEMAX_TRIGGER1_INDEX"},
    {"AWG_DEMODRATE_TRIGGER1", "AWG_DEMODRATE_TRIGGER1_INDEX"},
    {"AWG_DEMODRATE_TRIGGER2", "AWG_DEMODRATE_TRIGGER2_INDEX"},
    {"AWG_DEMODRATE_TRIGGER3", "AWG_DEMODRATE_TRIGGER3_INDEX"},
    {"AWG_DEMODRATE_TRIGGER4", "AWG_DEMODRATE_TRIGGER4_INDEX"},
    {"AWG_DEMODRATE_TRIGGER5", "AWG_DEMODRATE_TRIGGER5_INDEX"},
    {"AWG_DEMODRATE_TRIGGER6", "AWG_DEMODRATE_TRIGGER6_INDEX"},
    {"AWG_DEMODRATE_TRIGGER7", "AWG_DEMODRATE_TRIGGER7_INDEX"},
    {"AWG_DEMODRATE_TRIGGER8", "AWG_DEMODRATE_TRIGGER8_INDEX"},
    {"AWG_MDS_RE_TRIGGER", "AWG_MDS_RE_TRIGGER_INDEX"},
    {"AWG_MDS_FE_TRIGGER", "AWG_MDS_FE_TRIGGER_INDEX"},
    {"AWG_MDS_LVL1_TRIGGER", "AWG_MDS_LVL1_TRIGGER_INDEX"},
    {"AWG_MDS_LVL0_TRIGGER", "AWG_MDS_LVL0_TRIGGER_INDEX"},
    {"", "AWG_QSYNC_TRIGGER_INDEX"},
    {"", "AWG_CNT_TRIGGER0_INDEX"},
    {"", "AWG_CNT_TRIGGER1_INDEX"},
    {"AWG_MAP_TRIGGER", "AWG_MAP_TRIGGER_INDEX"},
    {"AWG_WAIT_TRIGGER", "AWG_WAIT_TRIGGER_INDEX"},
    {"AWG_TS_TRIGGER", "AWG_TS_TRIGGER_INDEX"},
    {"AWG_TIME_TRIGGER", "AWG_TIME_TRIGGER_INDEX"},
};

struct NamedValue {
  const char* name;
  double value;
};
constexpr NamedValue kOutputMasks[] = {
    {"AWG_SUPPRESS_CHAN1_SIGOUT1", 1}, {"AWG_SUPPRESS_CHAN1_SIGOUT2", 2},
    {"AWG_SUPPRESS_CHAN2_SIGOUT1", 4}, {"AWG_SUPPRESS_CHAN2_SIGOUT2", 8},
    {"AWG_ENABLE_CHAN1_SIGOUT1", 1},   {"AWG_ENABLE_CHAN1_SIGOUT2", 2},
    {"AWG_ENABLE_CHAN2_SIGOUT1", 4},   {"AWG_ENABLE_CHAN2_SIGOUT2", 8},
};
constexpr NamedValue kMathConstants[] = {
    {"M_E", 2.718281828459045},     {"M_LOG2E", 1.4426950408889634},
    {"M_LOG10E", 0.4342944819032518}, {"M_LN2", 0.6931471805599453},
    {"M_LN10", 2.302585092994046},  {"M_PI", 3.141592653589793},
    {"M_PI_2", 1.5707963267948966}, {"M_PI_4", 0.7853981633974483},
    {"M_1_PI", 0.3183098861837907}, {"M_2_PI", 0.6366197723675814},
    {"M_2_SQRTPI", 1.1283791670955126}, {"M_SQRT2", 1.4142135623730951},
    {"M_SQRT1_2", 0.7071067811865476},
};

}  // namespace

void Resources::definePredefinedConstants(Resources& scope, const AWGCompilerConfig& config,
                                          const DeviceConstants& deviceConstants) {
  const Declarer declare{scope};
  const std::uint32_t type = config.deviceType;
  const bool older = type == CATRELLI || type == CATRELQA;

  if (older) {
    declare.rates(kRates1800);
    declare("AWG_MONITOR_TRIGGER", 32);
    declare("AWG_INTEGRATION_TRIGGER", 16);
    declare("AWG_INTEGRATION_ARM", 0x3FF0000);
  }
  if (type == EVRANO) declare.rates(kRates2400);
  if (type == FENVIKQA || type == FENVIKSG || type == FENVIKQC) declare.rates(kRates2000);
  if (type == CATRELQA) {
    declare.masks("QA_INT_", 10);
    declare("QSYNC_DATA_RAW", 0);
  }
  if (type == FENVIKQA) {
    declare.masks("QA_INT_", 16);
    declare.masks("QA_GEN_", 16);
    declare("QSYNC_DATA_RAW", 0);
  }
  if (type == EVRANO || type == FENVIKSG || type == FENVIKQC) {
    const double base = power2(deviceConstants.commandTableIndexBits);
    declare("QSYNC_DATA_RAW", base);
    declare("QSYNC_DATA_ULVARD_REGISTER", base + 1);
    declare("QSYNC_DATA_ULVARD_DECODER", base + 2);
    if (type == FENVIKQC) {
      declare("QA_DATA_RAW", base + 3);
      declare("QA_DATA_PROCESSED", base + 4);
    }
  }
  if (!std::isnan(config.sampleRate))
    declare("DEVICE_SAMPLE_RATE", config.sampleRate);
  else if (type != EVRANO)
    declare("DEVICE_SAMPLE_RATE", deviceConstants.defaultSampleRate);

  for (unsigned i = 0; i < 32; ++i) declare(kTriggerBits[i].index, i);
  for (unsigned n = 1; n <= 8; ++n) declare("AWG_TRIGGER" + std::to_string(n), power2(n - 1));
  for (unsigned i = 0; i < 32; ++i) {
    if (*kTriggerBits[i].mask == '\0') continue;
    // Bit 31 is given as the signed 32-bit reading of the bit.
    declare(kTriggerBits[i].mask, i == 31 ? -power2(31) : power2(i));
  }
  if (type != FENVIKQA) {
    declare("AWG_CHAN1", 1);
    declare("AWG_CHAN2", 2);
    declare("AWG_MARKER1", 1);
    declare("AWG_MARKER2", 2);
  }
  for (const auto& c : kOutputMasks) declare(c.name, c.value);
  if (type != FENVIKQA) {
    declare("AWG_OSC_PHASE_START", 1);
    declare("AWG_OSC_PHASE_MIDDLE", 0);
    declare("AWG_USERREG_SWEEP_COUNT0", 35);
    declare("AWG_USERREG_SWEEP_COUNT1", 36);
  }
  for (const auto& c : kMathConstants) declare(c.name, c.value);
  scope.declareConst("true", VarType::attrBool, 1);
  scope.declareConst("false", VarType::attrBool, 0);
}

}  // namespace quvane::kadrel
