#pragma once

// The rows of the register tables, generated at build time from tables/type<N>.csv.

#include <span>

#include "quvane/kadrel_builtins/register_descriptor.hpp"

namespace quvane::kadrel::detail {

struct RegisterRow {
  const char* key;
  RegisterDescriptor descriptor;
};

std::span<const RegisterRow> registerRowsType1();
std::span<const RegisterRow> registerRowsType2();
std::span<const RegisterRow> registerRowsType4();
std::span<const RegisterRow> registerRowsType8();
std::span<const RegisterRow> registerRowsType16();

}  // namespace quvane::kadrel::detail
