#include "quvane/kadrel_builtins/register_descriptor.hpp"

namespace quvane::kadrel {

std::uint32_t registerWordCount(RegisterKind kind) {
  switch (kind) {
    case RegisterKind::Long:
    case RegisterKind::Double:
    case RegisterKind::Frequency:
      return 2;
    default:
      return 1;
  }
}

std::string_view registerKindName(RegisterKind kind) {
  switch (kind) {
    case RegisterKind::Integer: return "Integer";
    case RegisterKind::Long: return "Long";
    case RegisterKind::Float: return "Float";
    case RegisterKind::Double: return "Double";
    case RegisterKind::Frequency: return "Frequency";
    case RegisterKind::Phase: return "Phase";
  }
  return {};
}

}  // namespace quvane::kadrel
