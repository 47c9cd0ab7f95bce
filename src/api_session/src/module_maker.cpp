#include "quvane/api_session/module_maker.hpp"

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/module_factory/core_module_factory.hpp"

namespace quvane {
namespace {

class CoreModuleMaker final : public ModuleMaker {
 public:
  std::optional<uint32_t> moduleType(const std::string& name, int32_t clientKind) const override {
    try {
      return CoreModuleFactory::getModuleType(name, clientKind);
    } catch (const QVException&) {
      return std::nullopt;
    }
  }

  std::vector<std::string> moduleNames(int32_t clientKind) const override {
    return CoreModuleFactory::moduleNames(clientKind);
  }

  std::shared_ptr<CoreModule> create(uint32_t type, threading::ExceptionCarrier& carrier, ClientSession& session,
                                     const std::string& saveText) const override {
    return CoreModuleFactory::createModule(type, carrier, session, "", saveText);
  }

  std::shared_ptr<CoreModule> createRecorder(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             uint32_t flags, double bufferSeconds,
                                             const std::string& saveText) const override {
    return CoreModuleFactory::createRecorderModule(carrier, session, static_cast<int32_t>(flags), "", saveText,
                                                   bufferSeconds);
  }
};

}  // namespace

const ModuleMaker& coreModuleMaker() {
  static const CoreModuleMaker maker;
  return maker;
}

}  // namespace quvane
