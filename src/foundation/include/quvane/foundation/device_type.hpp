#pragma once

// Instrument models: the type codes, their names, and a device's type with its options.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "quvane/foundation/clonable.hpp"
#include "quvane/foundation/device_family.hpp"
#include "quvane/foundation/device_option.hpp"

namespace quvane {

/// Instrument model. 0 is no type; 29 a type text that is not known.
enum class DeviceTypeEnum : uint32_t {
  None = 0,
  Brixo = 1,
  BrixoLi = 2,
  BrixoIs = 3,
  Catrel = 4,
  CatrelLi = 5,
  CatrelAwg = 6,
  CatrelQa = 7,
  CatrelIa = 8,
  Dornik = 9,
  DornikLi = 10,
  DornikIa = 11,
  Evrano = 12,
  Evrano4 = 13,
  Evrano8 = 14,
  Fenvik = 15,
  FenvikQa2 = 16,
  FenvikQa4 = 17,
  FenvikSg4 = 18,
  FenvikSg8 = 19,
  FenvikQc = 20,
  FenvikLi = 21,
  Ulvard = 22,
  FenvikAcc = 23,
  FenvikPpc2 = 24,
  FenvikPpc4 = 25,
  Gostel = 26,
  GostelLi = 27,
  Zarizu = 28,
  Unknown = 29,
};

/// The type of a type text (exact, case-sensitive); "" and "none" give None, any unknown text Unknown.
DeviceTypeEnum toDeviceType(const std::string& text);
/// The type's name; "" for None and "unknown" for Unknown and any value outside the enumeration.
std::string deviceTypeName(DeviceTypeEnum type);

namespace detail {

class DeviceTypeImpl : public utils::Clonable<DeviceTypeImpl> {
 public:
  DeviceTypeImpl(DeviceTypeEnum type, DeviceFamily family, DeviceOptionSet options);
  std::unique_ptr<DeviceTypeImpl> clone() const override;

  DeviceTypeEnum type() const noexcept { return type_; }
  DeviceFamily family() const noexcept { return family_; }
  const DeviceOptionSet& options() const noexcept { return options_; }

 protected:
  DeviceTypeImpl(const DeviceTypeImpl&) = default;
  DeviceTypeImpl& operator=(const DeviceTypeImpl&) = delete;

 private:
  DeviceTypeEnum type_;
  DeviceFamily family_;
  DeviceOptionSet options_;
};

/// The type built from the texts a device reports.
class GenericDeviceType : public DeviceTypeImpl {
 public:
  GenericDeviceType(const std::string& type, const std::vector<std::string>& options);
  std::unique_ptr<DeviceTypeImpl> clone() const override;

 protected:
  GenericDeviceType(const GenericDeviceType&) = default;

 private:
  GenericDeviceType(DeviceTypeEnum type, DeviceFamily family, const std::vector<std::string>& options);
};

}  // namespace detail

/// What the system keeps of a device: its type, its family and its installed options.
class DeviceType {
 public:
  /// No device type: type None, family None, no options.
  DeviceType();
  /// `options` is the newline-separated option text the device reports.
  DeviceType(const std::string& type, const std::string& options);
  DeviceType(const std::string& type, const std::vector<std::string>& options);

  DeviceType(const DeviceType& other);
  DeviceType(DeviceType&& other) noexcept = default;
  DeviceType& operator=(const DeviceType& other);
  DeviceType& operator=(DeviceType&& other) noexcept = default;
  ~DeviceType() = default;

  // A moved-from value answers like DeviceType() rather than dereferencing nothing.
  DeviceTypeEnum type() const noexcept;
  DeviceFamily family() const noexcept;
  const DeviceOptionSet& options() const noexcept;

  bool hasOption(DeviceOption option) const;
  /// For no type, true only for the empty mask; otherwise true when the family is in the mask.
  bool isOfFamily(DeviceFamily mask) const noexcept;
  bool isFenvikLi() const noexcept { return type() == DeviceTypeEnum::FenvikLi; }

  /// Equal types; families and options are not compared.
  bool operator==(const DeviceType& other) const noexcept { return type() == other.type(); }

  std::string toString() const;

 private:
  std::unique_ptr<detail::DeviceTypeImpl> impl_;
};

std::ostream& operator<<(std::ostream& stream, const DeviceType& type);

}  // namespace quvane
