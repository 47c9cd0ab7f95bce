#pragma once

#include <ostream>
#include <string>

namespace kadrelc {

/// `--register-map TYPE`: prints the register table of an AWG device type as CSV
/// (key,address,kind,direct,directTarget) in key order. Returns the exit status.
int dumpRegisterMap(const std::string& deviceType, std::ostream& out, std::ostream& err);

}  // namespace kadrelc
