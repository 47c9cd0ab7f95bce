#pragma once

// The register tables of the AWG device types: one builder per table, each returning the whole
// map, filled by assignment (a repeated key keeps its last row).

#include <cstdint>
#include <string>

#include "quvane/kadrel_builtins/register_descriptor.hpp"

namespace quvane::kadrel {

NodeRegisterMap buildNodeRegisterMapType1();
NodeRegisterMap buildNodeRegisterMapType2();
NodeRegisterMap buildNodeRegisterMapType4();
NodeRegisterMap buildNodeRegisterMapType8();
/// Serves device types 16 and 32 alike.
NodeRegisterMap buildNodeRegisterMapType16();

/// The table of an AWG device type (1, 2, 4, 8, 16 or 32). Any other type throws
/// CustomFunctionsException with message 211 naming the code.
NodeRegisterMap buildNodeRegisterMap(int deviceType);

/// How many cores the table of `deviceType` names: one more than the highest index that follows
/// `corePrefix` (such as "awgs/") in its node paths; 0 when it names none.
std::uint64_t registerTableCoreCount(int deviceType, const std::string& corePrefix);

}  // namespace quvane::kadrel
