// The test build of qvDAQ: "awgModule" makes the test module in place of the AWG module (the front
// end makes modules only by their commands); every other name goes to the module factory.

#include "qvdaq_main.hpp"
#include "test_module.hpp"

namespace quvane::detail {

const ModuleMaker& frontEndModuleMaker() {
  static const test::TestModuleMaker maker("awgModule");
  return maker;
}

}  // namespace quvane::detail
