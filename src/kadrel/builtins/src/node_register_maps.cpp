#include "quvane/kadrel_builtins/node_register_maps.hpp"

#include "quvane/kadrel/error_messages.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "register_rows.hpp"

namespace quvane::kadrel {

namespace {

constexpr int kUnknownTargetDevice = 211;

NodeRegisterMap fromRows(std::span<const detail::RegisterRow> rows) {
  NodeRegisterMap map;
  for (const auto& row : rows) {
    // operator[] value-initialises a new entry (all zero) before the row is assigned.
    map[row.key] = row.descriptor;
  }
  return map;
}

}  // namespace

NodeRegisterMap buildNodeRegisterMapType1() { return fromRows(detail::registerRowsType1()); }
NodeRegisterMap buildNodeRegisterMapType2() { return fromRows(detail::registerRowsType2()); }
NodeRegisterMap buildNodeRegisterMapType4() { return fromRows(detail::registerRowsType4()); }
NodeRegisterMap buildNodeRegisterMapType8() { return fromRows(detail::registerRowsType8()); }
NodeRegisterMap buildNodeRegisterMapType16() { return fromRows(detail::registerRowsType16()); }

NodeRegisterMap buildNodeRegisterMap(int deviceType) {
  switch (deviceType) {
    case 1: return buildNodeRegisterMapType1();
    case 2: return buildNodeRegisterMapType2();
    case 4: return buildNodeRegisterMapType4();
    case 8: return buildNodeRegisterMapType8();
    case 16:
    case 32: return buildNodeRegisterMapType16();
    default:
      throw CustomFunctionsException(ErrorMessages::format(kUnknownTargetDevice, deviceType));
  }
}

}  // namespace quvane::kadrel
