// One value of an evaluation result: its type, attribute, compile-time value and register.
// A scope's variable extends it, and a read of a variable hands these four fields out.
#pragma once

#include "quvane/kadrel_front/value.hpp"
#include "quvane/kadrel_front/var_type.hpp"

#include <cstdint>

namespace quvane::kadrel {

struct EvalResultValue {
  std::int32_t type = 0;
  std::int32_t attribute = 0;
  Value value;
  std::int32_t reg = -1;
  // Stands for a predefined constant (directly or through a const set from one) rather than a
  // number; built-ins that take both a selector constant and a number tell them apart by it.
  bool named = false;
};

}  // namespace quvane::kadrel
