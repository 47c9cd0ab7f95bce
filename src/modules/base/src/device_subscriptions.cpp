// Subscriptions of device nodes by a module (served on the module thread). Not built yet: a
// module refuses them with a clear error, which reaches the caller of subscribe or unsubscribe.

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_base/basic_core_module.hpp"

namespace quvane {

void BasicCoreModule::subscribeDeviceNodes(const std::string& path, bool) {
  QV_THROW(QVException("Module " + name() + " cannot subscribe device nodes (" + path +
                       "): module device subscriptions are not built yet."));
}

void BasicCoreModule::unsubscribeDeviceNodes(const std::string& path, bool) {
  QV_THROW(QVException("Module " + name() + " cannot unsubscribe device nodes (" + path +
                       "): module device subscriptions are not built yet."));
}

}  // namespace quvane
