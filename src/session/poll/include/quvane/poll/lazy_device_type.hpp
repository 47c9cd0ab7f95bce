#pragma once

// Device types read through a session on first use.

#include <string>
#include <variant>

#include "quvane/foundation/device_type.hpp"

namespace quvane {

class PollSession;

/// Reads the type and the options of `device` ("dev1234") from its feature nodes through the
/// session. An empty device id gives the default type without asking. Types and options this
/// system does not know are logged, never refused; read failures propagate.
DeviceType fetchDeviceType(PollSession& session, const std::string& device);

/// A device type that is known, or fetched through a session on first use.
class LazyDeviceType {
 public:
  explicit LazyDeviceType(DeviceType type) : value_(std::move(type)) {}
  /// The session must outlive the value while it is pending.
  LazyDeviceType(PollSession& session, std::string device) : value_(Pending{&session, std::move(device)}) {}

  /// Fetches once; a failed fetch leaves the value pending, so that the next call tries again.
  const DeviceType& get();
  bool isKnown() const noexcept { return std::holds_alternative<DeviceType>(value_); }

 private:
  struct Pending {
    PollSession* session;
    std::string device;
  };
  std::variant<Pending, DeviceType> value_;
};

}  // namespace quvane
