#pragma once

// The channel numbers that subscribed paths bring ("/dev1/demods/3/sample"): the modules keep
// tables indexed by them, so a number that the device cannot have is refused before any table
// grows to it.

#include <cstdint>
#include <map>
#include <string>

namespace quvane {

class ClientSession;

/// The most channels of one kind (demodulators, impedance channels, boxcars, ...) that a module
/// takes of one device: the bound where the device's node tree lists none, and the cap of a count
/// it lists.
inline constexpr uint64_t kMaxDeviceChannels = 256;

/// The number of non-empty names the session lists directly under the branch ("/dev1/demods/").
uint64_t countChildNodes(ClientSession& session, const std::string& branch);

/// Checks the channels of sample-stream paths against the devices' node trees, asking the session
/// once per branch.
class ChannelBounds {
 public:
  explicit ChannelBounds(ClientSession& session) : session_(session) {}

  /// Throws QVAPIException (0x801F) naming `path` when it ends in a sample stream's path whose
  /// channel is not below the number of channels its branch lists (kMaxDeviceChannels where it
  /// lists none or more).
  void refuseUnknownChannel(const std::string& path);

 private:
  struct Limit {
    uint64_t count;
    /// Whether the count is the device's own, as its node tree lists them.
    bool listed;
  };

  Limit limitOf(const std::string& branch);

  ClientSession& session_;
  std::map<std::string, Limit> limits_;
};

}  // namespace quvane
