#include "quvane/kadrel_builtins/node_register_lookup.hpp"

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_builtins/node_register_maps.hpp"

namespace quvane::kadrel {

namespace {
constexpr int kNodeDoesNotExist = 128;
}  // namespace

void ensureNodeRegisterMap(std::unique_ptr<NodeRegisterMap>& map, int deviceType) {
  if (map) {
    return;
  }
  // Built aside and stored only when complete, so a failure leaves no partial table.
  map = std::make_unique<NodeRegisterMap>(buildNodeRegisterMap(deviceType));
}

RegisterDescriptor lookupRegister(std::unique_ptr<NodeRegisterMap>& map, int deviceType,
                                  const std::string& path) {
  ensureNodeRegisterMap(map, deviceType);
  const auto found = map->find(path);
  if (found == map->end()) {
    throw CustomFunctionsValueException(ErrorMessages::format(kNodeDoesNotExist, path), 0);
  }
  return found->second;
}

}  // namespace quvane::kadrel
