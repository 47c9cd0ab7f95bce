#include "quvane/kadrel_builtins/node_register_maps.hpp"

#include <algorithm>

#include "quvane/kadrel_front/error_messages.hpp"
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

std::uint64_t registerTableCoreCount(int deviceType, const std::string& corePrefix) {
  const NodeRegisterMap map = buildNodeRegisterMap(deviceType);
  std::uint64_t count = 0;
  for (auto it = map.lower_bound(corePrefix); it != map.end() && it->first.starts_with(corePrefix); ++it) {
    std::uint64_t index = 0;
    size_t position = corePrefix.size();
    const std::string& key = it->first;
    if (position == key.size() || key[position] < '0' || key[position] > '9') continue;
    for (; position < key.size() && key[position] >= '0' && key[position] <= '9' && index < 1000000; ++position) {
      index = index * 10 + static_cast<std::uint64_t>(key[position] - '0');
    }
    count = std::max(count, index + 1);
  }
  return count;
}

}  // namespace quvane::kadrel
