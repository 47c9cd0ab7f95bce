#include "quvane/discovery/device_discovery.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "multicast_discovery_interface.hpp"
#include "quvane/discovery/local_host_addresses.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The pass polls its I/O context; this is how long it sleeps when nothing was ready.
constexpr auto idleSleep = std::chrono::milliseconds(100);

LocalAddressList systemLocalAddresses(uint32_t kindMask, uint32_t options) {
  return getLocalHostAddresses(kindMask, options);
}

}  // namespace

struct DeviceDiscovery::Impl {
  asio::io_context io;
  int32_t addressKindMask;
  std::vector<uint16_t> ports;
  std::vector<DiscoveryDeviceRecord> devices;
  std::vector<DiscoveryServerRecord> servers;
  std::string hostName;
  std::random_device random{"/dev/urandom"};
  unsigned multicastHops;
  LocalAddressSource addressSource;

  Impl(int32_t mask, std::vector<uint16_t> portList, unsigned hops, LocalAddressSource source)
      : addressKindMask(mask),
        ports(std::move(portList)),
        hostName(getHostName()),
        multicastHops(hops),
        addressSource(std::move(source)) {}

  /// False when the caller's user asked to stop before the time was up.
  bool runFor(int64_t timeLimitMs) {
    const Clock::time_point start = Clock::now();
    const auto sleep = utils::interruption::probed() ? std::min<Clock::duration>(idleSleep, utils::interruption::kSlice)
                                                     : Clock::duration(idleSleep);
    while (Clock::now() - start < std::chrono::milliseconds(timeLimitMs)) {
      io.restart();
      if (io.poll() == 0) {
        std::this_thread::sleep_for(sleep);
      }
      if (utils::interruption::requested()) return false;
    }
    return true;
  }

  void closeAndDrain(const std::vector<std::shared_ptr<MulticastDiscoveryInterface>>& interfaces) {
    for (const auto& discoveryInterface : interfaces) {
      discoveryInterface->close();
    }
    const auto pending = [&interfaces] {
      for (const auto& discoveryInterface : interfaces) {
        if (discoveryInterface.use_count() > 1) {
          return true;
        }
      }
      return false;
    };
    while (true) {
      io.restart();
      const std::size_t ran = io.poll();
      if (!pending()) {
        break;
      }
      if (ran == 0) {
        std::this_thread::sleep_for(idleSleep);
      }
    }
  }

  void collect(const std::vector<std::shared_ptr<MulticastDiscoveryInterface>>& interfaces) {
    std::vector<DiscoveryDeviceRecord> allDevices;
    std::vector<DiscoveryServerRecord> allServers;
    for (const auto& discoveryInterface : interfaces) {
      discoveryInterface->processAnswers();
      const auto& found = discoveryInterface->devices();
      const auto& foundServers = discoveryInterface->servers();
      if (discoveryInterface->isLoopback()) {
        allDevices.insert(allDevices.begin(), found.begin(), found.end());
        allServers.insert(allServers.begin(), foundServers.begin(), foundServers.end());
      } else {
        allDevices.insert(allDevices.end(), found.begin(), found.end());
        allServers.insert(allServers.end(), foundServers.begin(), foundServers.end());
      }
    }
    devices = std::move(allDevices);
    servers = std::move(allServers);
  }
};

DeviceDiscovery::DeviceDiscovery(int32_t addressKindMask, std::vector<uint16_t> ports, unsigned multicastHops)
    : DeviceDiscovery(addressKindMask, std::move(ports), multicastHops, systemLocalAddresses) {}

DeviceDiscovery::DeviceDiscovery(int32_t addressKindMask, std::vector<uint16_t> ports, unsigned multicastHops,
                                 LocalAddressSource addressSource)
    : impl_(std::make_unique<Impl>(addressKindMask, std::move(ports), multicastHops, std::move(addressSource))) {}

DeviceDiscovery::~DeviceDiscovery() = default;

void DeviceDiscovery::discover(uint8_t flags, std::vector<std::string> deviceIds,
                               std::vector<std::string> serverFilter, int64_t timeLimitMs) {
  const LocalAddressList addresses =
      impl_->addressSource(static_cast<uint32_t>(impl_->addressKindMask), localAddressOptions);
  if (addresses.empty()) {
    QV_LOG(debug) << "No local adresses to discover on";
    return;
  }
  const DiscoveryMessage request = DiscoveryMessage::makeRequest(
      discoveryProtocolVersion, makeRequestId(), flags, std::move(deviceIds), std::move(serverFilter));

  std::vector<std::shared_ptr<MulticastDiscoveryInterface>> interfaces;
  for (const auto& [kind, text] : addresses) {
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(text, error);
    for (const uint16_t port : impl_->ports) {
      std::shared_ptr<MulticastDiscoveryInterface> discoveryInterface;
      if (!error) {
        discoveryInterface = MulticastDiscoveryInterface::make(impl_->io, address, impl_->multicastHops, request);
        discoveryInterface->open();
      }
      if (discoveryInterface && discoveryInterface->isOpen()) {
        discoveryInterface->sendRequest(port);
        interfaces.push_back(std::move(discoveryInterface));
      } else {
        QV_LOG(debug) << "Discovery interface " << text << " not connected";
      }
    }
  }

  const bool ran = impl_->runFor(timeLimitMs);
  // Drained either way: an interface left with a pending receive would answer the next round.
  impl_->closeAndDrain(interfaces);
  if (!ran) utils::interruption::throwInterrupted();
  impl_->collect(interfaces);
}

void DeviceDiscovery::discoverServers() { discover(DiscoveryMessage::askServers, {}, {}, 2000); }

void DeviceDiscovery::discoverDevice(const std::string& deviceId, int64_t timeLimitMs) {
  discover(DiscoveryMessage::askServers, {deviceId}, {}, timeLimitMs);
}

const std::vector<DiscoveryServerRecord>& DeviceDiscovery::servers() const noexcept { return impl_->servers; }

const std::vector<DiscoveryDeviceRecord>& DeviceDiscovery::devices() const noexcept { return impl_->devices; }

std::string DeviceDiscovery::makeRequestId() {
  std::array<uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto word = static_cast<uint32_t>(impl_->random());
    for (std::size_t j = 0; j < 4; ++j) {
      bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string id = impl_->hostName + "-";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      id += '-';
    }
    std::array<char, 3> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x", bytes[i]);
    id += hex.data();
  }
  return id;
}

}  // namespace quvane
