#include "quvane/module_impedance/hardware_config.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include "quvane/foundation/logging.hpp"

namespace quvane::impedance {

namespace {

// The rules of one entry of a fixed table.
struct EntryRules {
  CalculationRule shortRule;
  CalculationRule loadRule;
  CalculationRule short2TRule;
  CalculationRule load2TRule;
  int64_t loadStep = 2;
  int64_t load2TStep = 2;
};

void copyRulesToTwoTerminal(std::vector<RangeEntry>& table) {
  for (RangeEntry& entry : table) {
    entry.short2TRule = entry.shortRule;
    entry.open2TRule = entry.openRule;
    entry.load2TRule = entry.loadRule;
    entry.load2TStep = entry.loadStep;
  }
}

void configureBrixo(ImpedanceHardwareConfig& config) {
  config.startFrequency = 1000.0;
  config.stopFrequency = 1e8;
  config.sampleCount = 201;
  config.inputCapacitance = 2e-14;
  config.strayCapacitance = 6.57e-15;
  config.shortResistance = 0.0;
  config.openResistance = 5e10;
  config.voltageInput = 1;
  config.currentInput = 0;
  config.outputChannel = 0;
  config.openReferenceTable.clear();
  config.internalRangeTable.clear();
  config.standardRangeTable.clear();
  config.highImpedanceRangeTable.clear();

  struct Row {
    float voltageRange;
    float currentRange;
    int64_t currentGain;
    int64_t voltageGain;
    CalculationRule shortRule;
    CalculationRule loadRule;
  };
  const Row rows[] = {
      {1.5F, 0.01F, 100, 1, {}, {}},
      {1.0F, 0.01F, 100, 1, {}, {}},
      {0.3F, 0.01F, 100, 1, {}, {1, 6, 5}},
      {0.05F, 0.01F, 100, 1, {}, {1, 7, 5}},
      {1.5F, 0.001F, 1000, 1, {}, {}},
      {1.0F, 0.001F, 1000, 1, {}, {}},
      {0.3F, 0.001F, 1000, 1, {}, {}},
      {0.05F, 0.001F, 1000, 1, {}, {}},
      {1.5F, 0.0001F, 1000, 1, {10, 4, 6}, {10, 4, 6}},
      {1.0F, 0.0001F, 1000, 1, {10, 5, 6}, {10, 5, 6}},
      {0.3F, 0.0001F, 1000, 1, {}, {}},
      {0.05F, 0.0001F, 1000, 1, {}, {}},
      {1.5F, 1e-5F, 1000, 10, {15, 4, 7}, {15, 4, 7}},
      {1.0F, 1e-5F, 1000, 10, {15, 5, 7}, {15, 5, 7}},
      {0.3F, 1e-5F, 1000, 10, {15, 10, 11}, {15, 10, 11}},
      {0.05F, 1e-5F, 1000, 10, {}, {}},
  };
  for (const Row& row : rows) {
    appendRangeEntry(config.internalRangeTable, row.currentGain, row.voltageGain, row.voltageRange, row.currentRange);
    config.internalRangeTable.back().shortRule = row.shortRule;
    config.internalRangeTable.back().loadRule = row.loadRule;
  }
  copyRulesToTwoTerminal(config.internalRangeTable);
  appendRangeEntry(config.standardRangeTable, 100, 1, 1.0F, 0.01F);
  copyRulesToTwoTerminal(config.standardRangeTable);
}

const float kDornikVoltageRanges[] = {3.0F, 1.0F, 0.3F, 0.1F, 0.03F, 0.01F};
const float kDornikCurrentRanges[] = {0.01F, 0.001F, 1e-4F, 1e-5F, 1e-6F, 1e-7F};

void appendDornikInternal(std::vector<RangeEntry>& table) {
  // In the order of the entries: voltage ranges within each current range.
  const EntryRules rules[36] = {
      {{}, {}, {}, {}, 2, 2},
      {{}, {}, {0}, {0}, 2, 2},
      {{}, {}, {0}, {0}, 2, 2},
      {{}, {2, 15, 14}, {0}, {0}, 2, 2},
      {{}, {2, 16, 14}, {0}, {0}, 2, 2},
      {{}, {2, 17, 14}, {0}, {0}, 2, 2},
      {{10, 0, 4}, {}, {}, {}, 2, 2},
      {{10, 1, 4}, {}, {6}, {6}, 2, 2},
      {{10, 2, 4}, {}, {6}, {6}, 2, 2},
      {{10, 3, 4}, {8, 15, 14}, {6}, {6}, 2, 2},
      {{}, {8, 16, 14}, {6}, {6}, 2, 2},
      {{}, {8, 17, 14}, {6}, {6}, 2, 2},
      {{17, 0, 5}, {}, {}, {}, 2, 2},
      {{17, 1, 5}, {}, {12}, {12}, 2, 2},
      {{17, 2, 5}, {}, {12}, {12}, 2, 2},
      {{17, 3, 5}, {}, {12}, {12}, 2, 2},
      {{17, 4, 5}, {}, {12}, {12}, 2, 2},
      {{}, {}, {12}, {12}, 2, 2},
      {{12}, {20, 12, 14}, {12}, {}, 2, 3},
      {{13}, {20, 13, 14}, {12}, {18}, 2, 3},
      {{14}, {}, {12}, {18}, 2, 3},
      {{15}, {22, 15, 16}, {12}, {18}, 2, 3},
      {{16}, {}, {12}, {18}, 2, 3},
      {{17}, {22, 17, 16}, {12}, {18}, 2, 3},
      {{12}, {}, {12}, {}, 3, 3},
      {{13}, {}, {12}, {24}, 3, 3},
      {{14}, {}, {12}, {24}, 3, 3},
      {{15}, {}, {12}, {24}, 3, 3},
      {{16}, {}, {12}, {24}, 3, 3},
      {{17}, {}, {12}, {24}, 3, 3},
      {{12}, {33, 24, 27}, {12}, {}, 3, 3},
      {{13}, {33, 25, 27}, {12}, {30}, 3, 3},
      {{14}, {33, 26, 27}, {12}, {30}, 3, 3},
      {{15}, {}, {12}, {30}, 3, 3},
      {{16}, {33, 28, 27}, {12}, {30}, 3, 3},
      {{17}, {33, 29, 27}, {12}, {30}, 3, 3},
  };
  size_t index = 0;
  for (float currentRange : kDornikCurrentRanges) {
    for (float voltageRange : kDornikVoltageRanges) {
      appendRangeEntry(table, voltageRange, currentRange);
      RangeEntry& entry = table.back();
      const EntryRules& r = rules[index++];
      entry.shortRule = r.shortRule;
      entry.loadRule = r.loadRule;
      entry.short2TRule = r.short2TRule;
      entry.load2TRule = r.load2TRule;
      entry.loadStep = r.loadStep;
      entry.load2TStep = r.load2TStep;
    }
  }
}

void configureDornik(ImpedanceHardwareConfig& config, const std::string& boardRevision,
                     const OpenReferenceTables& openReferences) {
  config.startFrequency = 80.0;
  config.stopFrequency = 1e7;
  config.sampleCount = 201;
  config.openReferenceTable.clear();
  config.internalRangeTable.clear();
  config.standardRangeTable.clear();
  config.highImpedanceRangeTable.clear();
  if (boost::algorithm::istarts_with(boardRevision, "1.3")) {
    config.inputCapacitance = 3.09e-13;
    config.openReferenceTable = openReferences.revision13;
  } else if (boost::algorithm::istarts_with(boardRevision, "1.4")) {
    config.inputCapacitance = 3.33e-13;
    config.openReferenceTable = openReferences.revision14;
  } else if (boost::algorithm::istarts_with(boardRevision, "1.5")) {
    QV_LOG(warning) << "Found hardware version 1.5. This should not happen. Please report.";
  } else {
    config.inputCapacitance = 3.33e-13;
    config.openReferenceTable = openReferences.revision14;
  }
  config.strayCapacitance = 6.57e-15;
  config.shortResistance = 0.0;
  config.openResistance = 1e14;
  config.voltageInput = 0;
  config.currentInput = 0;
  config.outputChannel = 0;

  appendDornikInternal(config.internalRangeTable);
  for (size_t i = 0; i < 6; i += 2) {
    appendRangeEntry(config.standardRangeTable, 3.0F, kDornikCurrentRanges[i]);
    if (i > 0) {
      config.standardRangeTable.back().shortRule = {0};
      config.standardRangeTable.back().openRule = {0};
    }
  }
  for (size_t i = 0; i < 6; ++i) {
    appendRangeEntry(config.highImpedanceRangeTable, 3.0F, kDornikCurrentRanges[i]);
    RangeEntry& entry = config.highImpedanceRangeTable.back();
    if (i > 0) {
      entry.shortRule = {0};
      entry.openRule = {0};
    }
    entry.loadStep = i < 4 ? 2 : 3;
  }
}

}  // namespace

void appendRangeEntry(std::vector<RangeEntry>& table, float voltageRange, float currentRange) {
  appendRangeEntry(table, 1, 1, voltageRange, currentRange);
}

void appendRangeEntry(std::vector<RangeEntry>& table, int64_t currentGain, int64_t voltageGain, float voltageRange,
                      float currentRange) {
  RangeEntry entry;
  entry.voltageRange = voltageRange;
  entry.currentRange = currentRange;
  // Single precision, as the instrument computes it.
  entry.currentInputRange = static_cast<float>(currentGain) * static_cast<float>(voltageGain) * currentRange;
  entry.currentGain = currentGain;
  entry.voltageGain = voltageGain;
  table.push_back(std::move(entry));
}

void configureHardware(ImpedanceHardwareConfig& config, DeviceFamily family, const std::string& boardRevision,
                       const OpenReferenceTables& openReferences) {
  switch (family) {
    case DeviceFamily::Brixo: configureBrixo(config); return;
    case DeviceFamily::Dornik: configureDornik(config, boardRevision, openReferences); return;
    case DeviceFamily::Catrel:
      QV_LOG(warning) << "Impedance Analyzer not implemented for CATREL device family";
      return;
    default: QV_LOG(error) << "Illegal device type"; return;
  }
}

}  // namespace quvane::impedance
