#include "quvane/module_factory/core_module_factory.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "quvane/module_awg/awg_module.hpp"
#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/module_daq/data_acquisition_module.hpp"
#include "quvane/module_save/save_engine.hpp"
#include "quvane/module_precompensation/precomp_advisor.hpp"
#include "quvane/module_pid_advisor/pid_advisor.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/files_sxm/sxm_interface.hpp"
#include "quvane/files_zview/zview_interface.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"
#include "quvane/module_sweeper/sweeper.hpp"
#include "quvane/module_pll_advisor/pll_advisor.hpp"
#include "quvane/module_scope/scope_module.hpp"
#include "quvane/module_zoom_fft/zoom_fft_module.hpp"
#include "quvane/module_recorder/recorder_module.hpp"
#include "quvane/module_impedance/impedance_module.hpp"
#include "quvane/module_device_settings/device_settings_save.hpp"
#include "quvane/module_quantum_analyzer/quantum_analyzer_module.hpp"
#include "quvane/module_multi_device_sync/multi_device_sync_module.hpp"

namespace quvane {
namespace {

// The result-file writers, installed before a module is made; a writer a caller installed (a
// test's own) is kept.
/// A writer a test installed stays.
void installSaveWriters() {
  if (!isSaveWriterInstalled(static_cast<uint32_t>(SaveFileFormat::Csv))) installCsvSaveWriter();
  if (!isSaveWriterInstalled(static_cast<uint32_t>(SaveFileFormat::Hdf5))) installHdf5SaveWriter();
  if (!isSaveWriterInstalled(static_cast<uint32_t>(SaveFileFormat::ZView))) installZViewSaveWriter();
  if (!isSaveWriterInstalled(static_cast<uint32_t>(SaveFileFormat::Sxm))) installSxmSaveWriter();
  if (!isSaveWriterInstalled(static_cast<uint32_t>(SaveFileFormat::Mat))) installMatSaveWriter(nodeToMAT);
}

struct NamedType {
  std::string_view name;
  uint32_t type;
};

// Each module is known by its class's own name; the recorder also as "record", the only name the
// front end of kind 1 knows it by.
constexpr auto kNames = std::to_array<NamedType>({
    {Sweeper::kName, CoreModuleFactory::kSweep},
    {ZoomFFTModule::kName, CoreModuleFactory::kZoomFFT},
    {RecorderModule::kName, CoreModuleFactory::kRecorder},
    {"record", CoreModuleFactory::kRecorder},
    {PllAdvisor::kName, CoreModuleFactory::kPllAdvisor},
    {PidAdvisor::kName, CoreModuleFactory::kPidAdvisor},
    {PrecompAdvisor::kName, CoreModuleFactory::kPrecompensationAdvisor},
    {DeviceSettingsSave::kName, CoreModuleFactory::kDeviceSettings},
    {SaveEngine::kName, CoreModuleFactory::kSaveEngine},
    {AwgModule::kName, CoreModuleFactory::kAwg},
    {impedance::ImpedanceModule::kName, CoreModuleFactory::kImpedance},
    {MultiDeviceSyncModule::kName, CoreModuleFactory::kMultiDeviceSync},
    {ScopeModule::kName, CoreModuleFactory::kScope},
    {DataAcquisitionModule::kName, CoreModuleFactory::kDataAcquisition},
    {QuantumAnalyzerModule::kName, CoreModuleFactory::kQuantumAnalyzer},
});

static_assert(
    [] {
      for (uint32_t type = 0; type <= CoreModuleFactory::kLastType; ++type) {
        if (std::none_of(kNames.begin(), kNames.end(), [type](const NamedType& entry) { return entry.type == type; })) {
          return false;
        }
      }
      return true;
    }(),
    "every module type needs its name in kNames");

const std::unordered_map<std::string, uint32_t>& nameMap() {
  // Built once; concurrent first calls wait for the one that builds it.
  static const std::unordered_map<std::string, uint32_t> map = [] {
    std::unordered_map<std::string, uint32_t> m;
    for (const NamedType& entry : kNames) m.emplace(std::string(entry.name), entry.type);
    return m;
  }();
  return map;
}

// The file writers join the save road once, before the first module is made.
[[noreturn]] void throwUnknownModule(const std::string& what) {
  QV_THROW(QVException("Unknown module type requested (" + what + ")."));
}

std::shared_ptr<CoreModule> startedModule(std::shared_ptr<CoreModule> module) {
  module->start();
  return module;
}

}  // namespace

uint32_t CoreModuleFactory::getModuleType(const std::string& name, int32_t clientKind) {
  const auto found = nameMap().find(name);
  if (found == nameMap().end() || (clientKind == 1 && found->second == kRecorder && name != "record")) {
    throwUnknownModule(name);
  }
  return found->second;
}

std::vector<std::string> CoreModuleFactory::moduleNames(int32_t clientKind) {
  std::vector<std::string> names;
  for (const NamedType& entry : kNames) {
    if (clientKind == 1 && entry.type == kRecorder && entry.name != "record") continue;
    names.emplace_back(entry.name);
  }
  return names;
}

std::string CoreModuleFactory::typeName(uint32_t type) {
  for (auto it = kNames.rbegin(); it != kNames.rend(); ++it) {
    if (it->type == type) return std::string(it->name);
  }
  return std::to_string(type);
}

std::shared_ptr<CoreModule> CoreModuleFactory::createModule(uint32_t type, threading::ExceptionCarrier& carrier,
                                                            ClientSession& session, const std::string& saveDirectory,
                                                            const std::string& saveText) {
  installSaveWriters();
  // Each module class is constructed, put under shared ownership (which sets the thread's weak
  // self-reference) and started; a failed start destroys the module. The switch has no default, so
  // that a type without a branch is a compiler warning; a number outside the types is refused.
  switch (static_cast<Type>(type)) {
    case kSweep: return startedModule(Sweeper::make(carrier, session, saveDirectory, saveText));
    case kZoomFFT: return startedModule(ZoomFFTModule::make(carrier, session, saveDirectory, saveText));
    case kRecorder: return startedModule(RecorderModule::make(carrier, session, saveDirectory, saveText));
    case kPllAdvisor: return startedModule(PllAdvisor::make(carrier, session, saveDirectory, saveText));
    case kPidAdvisor: return startedModule(PidAdvisor::make(carrier, session, saveDirectory, saveText));
    case kDeviceSettings:
      return startedModule(DeviceSettingsSave::make(carrier, session, saveDirectory, saveText));
    case kPrecompensationAdvisor:
      return startedModule(PrecompAdvisor::make(carrier, session, saveDirectory, saveText));
    case kSaveEngine: return startedModule(SaveEngine::make(carrier, session, saveDirectory, saveText));
    case kAwg: return startedModule(AwgModule::make(carrier, session, saveDirectory, saveText));
    case kImpedance:
      return startedModule(impedance::ImpedanceModule::make(carrier, session, saveDirectory, saveText));
    case kMultiDeviceSync:
      return startedModule(MultiDeviceSyncModule::make(carrier, session, saveDirectory, saveText));
    case kScope: return startedModule(ScopeModule::make(carrier, session, saveDirectory, saveText));
    case kDataAcquisition:
      return startedModule(DataAcquisitionModule::make(carrier, session, saveDirectory, saveText));
    case kQuantumAnalyzer:
      return startedModule(QuantumAnalyzerModule::make(carrier, session, saveDirectory, saveText));
  }
  throwUnknownModule(std::to_string(type));
}

std::shared_ptr<CoreModule> CoreModuleFactory::createRecorderModule(threading::ExceptionCarrier& carrier,
                                                                    ClientSession& session, int32_t flags,
                                                                    const std::string& saveDirectory,
                                                                    const std::string& saveText, double bufferSeconds) {
  installSaveWriters();
  std::shared_ptr<RecorderModule> module = RecorderModule::make(carrier, session, saveDirectory, saveText,
                                                                static_cast<uint32_t>(flags), bufferSeconds);
  module->start();
  return module;
}

}  // namespace quvane
