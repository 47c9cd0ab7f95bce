#include "quvane/foundation/device_type.hpp"

#include <array>
#include <ostream>
#include <unordered_map>
#include <utility>

namespace quvane {
namespace {

constexpr std::array<const char*, 30> typeNames{
    "",          "BRIXO",    "BRIXOLI",  "BRIXOIS",   "CATREL",    "CATRELLI",   "CATRELAWG",  "CATRELQA",
    "CATRELIA",  "DORNIK",   "DORNIKLI", "DORNIKIA",  "EVRANO",    "EVRANO4",    "EVRANO8",    "FENVIK",
    "FENVIKQA2", "FENVIKQA4", "FENVIKSG4", "FENVIKSG8", "FENVIKQC", "FENVIKLI",   "ULVARD",     "FENVIKACC",
    "FENVIKPPC2", "FENVIKPPC4", "GOSTEL", "GOSTELLI",  "ZARIZU",    "unknown",
};

DeviceOptionSet optionsFor(DeviceTypeEnum type, DeviceFamily family, const std::vector<std::string>& texts) {
  if (type == DeviceTypeEnum::None) {
    return DeviceOptionSet(family);
  }
  return DeviceOptionSet(texts, family);
}

const DeviceOptionSet& noOptions() {
  static const DeviceOptionSet empty(DeviceFamily::None);
  return empty;
}

}  // namespace

DeviceTypeEnum toDeviceType(const std::string& text) {
  if (text.empty()) {
    return DeviceTypeEnum::None;
  }
  static const std::unordered_map<std::string, DeviceTypeEnum> types = [] {
    std::unordered_map<std::string, DeviceTypeEnum> table;
    table.emplace("none", DeviceTypeEnum::None);
    for (std::size_t i = 1; i < typeNames.size(); ++i) {
      table.emplace(typeNames[i], static_cast<DeviceTypeEnum>(i));
    }
    return table;
  }();
  const auto it = types.find(text);
  return it == types.end() ? DeviceTypeEnum::Unknown : it->second;
}

std::string deviceTypeName(DeviceTypeEnum type) {
  const auto index = static_cast<uint32_t>(type);
  return index < typeNames.size() ? typeNames[index] : "unknown";
}

namespace detail {

DeviceTypeImpl::DeviceTypeImpl(DeviceTypeEnum type, DeviceFamily family, DeviceOptionSet options)
    : type_(type), family_(family), options_(std::move(options)) {}

std::unique_ptr<DeviceTypeImpl> DeviceTypeImpl::clone() const {
  return std::unique_ptr<DeviceTypeImpl>(new DeviceTypeImpl(*this));
}

GenericDeviceType::GenericDeviceType(const std::string& type, const std::vector<std::string>& options)
    : GenericDeviceType(toDeviceType(type), toDeviceFamily(type), options) {}

GenericDeviceType::GenericDeviceType(DeviceTypeEnum type, DeviceFamily family,
                                     const std::vector<std::string>& options)
    : DeviceTypeImpl(type, family, optionsFor(type, family, options)) {}

std::unique_ptr<DeviceTypeImpl> GenericDeviceType::clone() const {
  return std::unique_ptr<DeviceTypeImpl>(new GenericDeviceType(*this));
}

}  // namespace detail

DeviceType::DeviceType() : DeviceType(std::string(), std::vector<std::string>()) {}

DeviceType::DeviceType(const std::string& type, const std::string& options)
    : DeviceType(type, splitDeviceOptions(options)) {}

DeviceType::DeviceType(const std::string& type, const std::vector<std::string>& options)
    : impl_(std::make_unique<detail::GenericDeviceType>(type, options)) {}

DeviceType::DeviceType(const DeviceType& other) : impl_(other.impl_ ? other.impl_->clone() : nullptr) {}

DeviceType& DeviceType::operator=(const DeviceType& other) {
  if (this != &other) {
    impl_ = other.impl_ ? other.impl_->clone() : nullptr;
  }
  return *this;
}

DeviceTypeEnum DeviceType::type() const noexcept { return impl_ ? impl_->type() : DeviceTypeEnum::None; }

DeviceFamily DeviceType::family() const noexcept { return impl_ ? impl_->family() : DeviceFamily::None; }

const DeviceOptionSet& DeviceType::options() const noexcept { return impl_ ? impl_->options() : noOptions(); }

bool DeviceType::hasOption(DeviceOption option) const { return options().contains(option); }

bool DeviceType::isOfFamily(DeviceFamily mask) const noexcept {
  if (type() == DeviceTypeEnum::None) {
    return mask == DeviceFamily::None;
  }
  return (family() & mask) != DeviceFamily::None;
}

std::string DeviceType::toString() const { return deviceTypeName(type()); }

std::ostream& operator<<(std::ostream& stream, const DeviceType& type) { return stream << type.toString(); }

}  // namespace quvane
