// The product's qvDAQ makes its modules with the module factory.

#include "qvdaq_main.hpp"
#include "quvane/api_session/module_maker.hpp"

namespace quvane::detail {

const ModuleMaker& frontEndModuleMaker() { return coreModuleMaker(); }

}  // namespace quvane::detail
