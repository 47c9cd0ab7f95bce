// The library makes its modules with the module factory.

#include "proxy.hpp"
#include "quvane/api_session/module_maker.hpp"

namespace quvane::capi {

const ModuleMaker& sessionModuleMaker() { return coreModuleMaker(); }

}  // namespace quvane::capi
