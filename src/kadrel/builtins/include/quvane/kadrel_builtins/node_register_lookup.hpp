#pragma once

// The lookup of a node path in the table of the compiled device type, as the built-in function
// table does it: the table is built on first use and then kept, also when a lookup fails.

#include <memory>
#include <string>

#include "quvane/kadrel_builtins/register_descriptor.hpp"

namespace quvane::kadrel {

/// Builds `map` for `deviceType` when it is empty. An unknown device type throws
/// CustomFunctionsException (message 211) and leaves `map` empty, as does a failed build.
void ensureNodeRegisterMap(std::unique_ptr<NodeRegisterMap>& map, int deviceType);

/// A copy of the descriptor of `path` (exact, byte-wise match), after ensureNodeRegisterMap.
/// A missing path throws CustomFunctionsValueException (message 128, argument index 0).
RegisterDescriptor lookupRegister(std::unique_ptr<NodeRegisterMap>& map, int deviceType,
                                  const std::string& path);

}  // namespace quvane::kadrel
