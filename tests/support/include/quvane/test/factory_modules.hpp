#pragma once

// Every module that the factory makes, as a user makes it, for the tests that cover every module:
// a module added to the factory is a case of theirs without a word of them changed.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "quvane/module_factory/core_module_factory.hpp"

namespace quvane::test {

/// A module as a user makes it: its name, the device its settings and subscriptions need (empty
/// for none), and the label of its case.
struct ModuleMaker {
  std::string name;
  std::string device;
  std::string label;
};

inline std::ostream& operator<<(std::ostream& out, const ModuleMaker& maker) { return out << maker.label; }

/// One maker for each module type of the factory, by the type's last name (the recorder's
/// "record"). The modules that record from a device get one of the simulated server's, and some
/// keep the short label that CTest entries name them by; any other module is made without a
/// device and labelled by its name.
inline std::vector<ModuleMaker> factoryModules() {
  const std::vector<ModuleMaker> needs = {
      {"dataAcquisitionModule", "dev2345", "daq"}, {"record", "dev2345", "recorder"},
      {"zoomFFT", "dev2345", "zoom_fft"},          {"sweep", "dev2345", "sweep"},
      {"impedanceModule", "dev2345", "impedance"}, {"pidAdvisor", "dev2345", "pid_advisor"},
      {"awgModule", "dev7004", "awg"},             {"precompensationAdvisor", "", "precompensation"},
  };
  std::vector<ModuleMaker> makers;
  std::set<uint32_t> types;
  for (const std::string& name : CoreModuleFactory::moduleNames(0)) {
    const uint32_t type = CoreModuleFactory::getModuleType(name, 0);
    if (!types.insert(type).second) continue;
    ModuleMaker maker{CoreModuleFactory::typeName(type), "", CoreModuleFactory::typeName(type)};
    for (const ModuleMaker& need : needs) {
      if (need.name == maker.name) maker = need;
    }
    makers.push_back(maker);
  }
  return makers;
}

}  // namespace quvane::test
