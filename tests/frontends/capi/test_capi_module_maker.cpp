// The test build of the C library: "testModule" makes the test module; every other name goes to
// the module factory.

#include "proxy.hpp"
#include "test_module.hpp"

namespace quvane::capi {

const ModuleMaker& sessionModuleMaker() {
  static const test::TestModuleMaker maker;
  return maker;
}

}  // namespace quvane::capi
