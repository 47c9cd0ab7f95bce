#include "quvane/module_triggers/trigger_settings.hpp"

#include <array>
#include <cstdint>
#include <locale>
#include <string_view>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/sample_stream_paths.hpp"

namespace quvane {

void TriggerSettings::setHysteresis(double h) {
  hysteresis = h;
  lowerOffset = (edge & 1u) != 0 ? -h : 0.0;
  upperOffset = (edge & 2u) != 0 ? h : 0.0;
}

void refuseOversizedGrid(uint64_t rows, uint64_t columns, uint64_t cellBytes, const std::string& rowsName,
                         const std::string& columnsName) {
  // Both are bounded far below 2^32 and a cell takes a few dozen bytes: the product cannot wrap.
  const uint64_t bytes = rows * columns * cellBytes;
  if (bytes <= kMaxGridBytes) return;
  QV_THROW(QVAPIException("A grid of " + std::to_string(rows) + " rows (" + rowsName + ") and " +
                              std::to_string(columns) + " columns (" + columnsName + ") takes " +
                              std::to_string(bytes) + " bytes for each signal, more than the " +
                              std::to_string(kMaxGridBytes) + " bytes a grid may take.",
                          QV_ERROR_INVALID_ARGUMENT));
}

namespace {

enum class NodeKind { kDemodOrImpedance, kAuxIn, kCounter, kTriggerStream, kOther };

NodeKind nodeKind(const std::string& lowerPath) {
  if (isSampleStreamPath(SampleStream::kDemod, lowerPath) || isSampleStreamPath(SampleStream::kImpedance, lowerPath)) {
    return NodeKind::kDemodOrImpedance;
  }
  if (isSampleStreamPath(SampleStream::kAuxIn, lowerPath)) return NodeKind::kAuxIn;
  if (isSampleStreamPath(SampleStream::kCounter, lowerPath)) return NodeKind::kCounter;
  if (isSampleStreamPath(SampleStream::kTriggerStream, lowerPath)) return NodeKind::kTriggerStream;
  return NodeKind::kOther;
}

std::string lower(const std::string& text) {
  const std::locale locale;
  std::string out = text;
  for (char& c : out) {
    c = std::tolower(c, locale);
  }
  return out;
}

bool startsWith4(const std::string& name, std::string_view prefix) {
  return name.size() >= 4 && name.compare(0, prefix.size(), prefix) == 0;
}

struct NamedIndex {
  std::string_view name;
  uint64_t index;
};

constexpr std::array<NamedIndex, 9> kDemodNamesBeforeFreq{{{"x", 0},
                                                            {"realz", 0},
                                                            {"y", 1},
                                                            {"imagz", 1},
                                                            {"r", 2},
                                                            {"absz", 2},
                                                            {"theta", 3},
                                                            {"angle", 3},
                                                            {"phasez", 3}}};
constexpr std::array<NamedIndex, 6> kDemodNamesAfterFreq{
    {{"phase", 5}, {"auxin0", 6}, {"auxin1", 7}, {"param0", 6}, {"param1", 7}, {"dio", 8}}};

[[noreturn]] void throwIllegal(std::string_view what, const PathSignalPair& source) {
  QV_THROW(QVAPIException(std::string(what) + source.toString() + "."));
}

// Masks by name for the three columns; 0 marks "error" in a column.
struct HwName {
  std::string_view name;
  uint32_t demod;
  uint32_t counter;
  uint32_t stream;
};

constexpr std::array<HwName, 42> kHwNames{{
    {"trigin1", 4, 4, 1},          {"trigin2", 8, 8, 2},          {"trigin3", 1, 1, 4},
    {"trigin4", 2, 2, 8},          {"trigin5", 0, 0, 16},         {"trigin6", 0, 0, 32},
    {"trigin7", 0, 0, 64},         {"trigin8", 0, 0, 128},        {"trigdio0", 1, 0, 0},
    {"trigdio1", 2, 0, 0},         {"trigout1", 64, 0, 0},        {"trigout2", 128, 0, 0},
    {"trigout3", 16, 0, 0},        {"trigout4", 32, 0, 0},        {"trigdemod1phase", 256, 0, 0},
    {"trigdemod4phase", 256, 0, 0}, {"trigdemod2phase", 512, 0, 0}, {"trigdemod8phase", 512, 0, 0},
    {"trigawgtrig1", 1024, 1024, 1}, {"trigawgtrig2", 2048, 2048, 2}, {"trigawgtrig3", 4096, 4096, 4},
    {"trigawgtrig4", 8192, 8192, 8}, {"trigawgmarker1", 16384, 0, 0}, {"trigawgmarker2", 32768, 0, 0},
    {"trigawgmarker3", 65536, 0, 0}, {"trigawgmarker4", 131072, 0, 0}, {"triginhd1", 0, 1, 0},
    {"triginhd2", 0, 2, 0},        {"triginhd3", 0, 4, 0},        {"triginhd4", 0, 8, 0},
    {"triginhd5", 0, 16, 0},       {"triginhd6", 0, 32, 0},       {"triginhd7", 0, 64, 0},
    {"triginhd8", 0, 128, 0},      {"trigmiss1", 0, 0, 1},        {"trigmiss2", 0, 0, 2},
    {"trigmiss3", 0, 0, 4},        {"trigmiss4", 0, 0, 8},        {"trigmiss5", 0, 0, 16},
    {"trigmiss6", 0, 0, 32},       {"trigmiss7", 0, 0, 64},       {"trigmiss8", 0, 0, 128},
}};

uint32_t hwMask(const std::string& name, uint32_t HwName::*column) {
  for (const HwName& entry : kHwNames) {
    if (entry.name == name) return entry.*column;
  }
  return 0;
}

}  // namespace

uint64_t signalIndexFromNode(const PathSignalPair& source) {
  const std::string path = lower(source.path);
  const std::string name = lower(source.signal);
  switch (nodeKind(path)) {
    case NodeKind::kDemodOrImpedance:
      for (const NamedIndex& entry : kDemodNamesBeforeFreq) {
        if (name == entry.name) return entry.index;
      }
      if (startsWith4(name, "freq")) return 4;
      for (const NamedIndex& entry : kDemodNamesAfterFreq) {
        if (name == entry.name) return entry.index;
      }
      if (startsWith4(name, "trig")) return kHardwareTriggerSource;
      break;
    case NodeKind::kAuxIn:
      if (name == "auxin0") return 6;
      if (name == "auxin1") return 7;
      break;
    case NodeKind::kCounter:
      if (name == "value") return 9;
      if (name.starts_with("trig")) return kHardwareTriggerSource;
      break;
    case NodeKind::kTriggerStream:
      return kHardwareTriggerSource;
    case NodeKind::kOther:
      break;
  }
  throwIllegal("Illegal source path/signal for trigger: ", source);
}

uint64_t hwTriggerIndexFromNode(const PathSignalPair& source) {
  const std::string path = lower(source.path);
  const std::string name = lower(source.signal);
  uint32_t mask = 0;
  switch (nodeKind(path)) {
    case NodeKind::kDemodOrImpedance:
      mask = hwMask(name, &HwName::demod);
      break;
    case NodeKind::kCounter:
      mask = hwMask(name, &HwName::counter);
      break;
    case NodeKind::kTriggerStream:
      mask = hwMask(name, &HwName::stream);
      break;
    case NodeKind::kAuxIn:
    case NodeKind::kOther:
      break;
  }
  if (mask == 0) {
    throwIllegal("Illegal source path/signal for HW trigger: ", source);
  }
  return mask;
}

}  // namespace quvane
