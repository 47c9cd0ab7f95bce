#pragma once

// The AWG cores of an instrument per hardware generation: which generation a device type (and,
// for FENVIKQC, the sequencer type) selects, the node paths and limits of each generation, and
// how the cores that one program runs on are found, multi-device groups included.

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quvane/kadrel_compiler/awg_device_props.hpp"

namespace quvane {

class ClientSession;
class LazyDeviceType;

// The generations themselves are data of the compiler library, which a compilation without a
// device uses too; the module adds the device objects that read and write the nodes.
using kadrel::AwgDeviceProps;
using kadrel::AwgDeviceType;
using kadrel::AwgElfNodePaths;
using kadrel::SequencerType;
using kadrel::awgCorePaths;
using kadrel::qaGeneratorPaths;
using kadrel::sgChannelPaths;
using kadrel::toAwgDeviceType;
using kadrel::unsupportedDeviceMessage;
namespace awg_type = kadrel::awg_type;

namespace detail {
class AwgDevice;
}

/// What the module's compile and upload steps share with the device objects.
struct AwgCompilerState {
  std::string device;
  uint64_t index = 0;
  std::string sourceFile;
  std::string sourceString;
  std::string waveforms;
  bool uploadAfterCompile = true;
  std::string elfFile;
  bool elfUpload = false;
  int32_t mdsGroup = 0;
  bool compileFromFile = false;
  std::ostringstream statusStream;
  std::vector<std::string> devices;
  uint64_t coreCount = 0;
  std::vector<std::shared_ptr<detail::AwgDevice>> cores;
  std::vector<uint64_t> coreIndices;
  uint64_t masterCore = 0;
  uint64_t nodeIndex = 0;
};

/// The device type enum value and its generation, read through the session.
std::pair<uint32_t, AwgDeviceType> fetchAwgDeviceType(const std::string& device, ClientSession& session,
                                                      SequencerType sequencerType);

/// Cores per EVRANO device in a multi-device group and the master core of the group's first
/// device; QVException for other types.
uint64_t getNumCombinedCores(uint32_t deviceType);
uint64_t getMasterIndex(uint32_t deviceType);
/// Whether the device plays in FIFO mode; a device without the node does not.
bool readFifoPlay(const std::string& device, ClientSession& session);

namespace detail {

class AwgDevice {
 public:
  AwgDevice(AwgDeviceProps props, std::string device, ClientSession& session);
  virtual ~AwgDevice();

  const AwgDeviceProps& props() const noexcept { return props_; }
  const std::string& device() const noexcept { return device_; }
  ClientSession& session() const noexcept { return *session_; }

  bool isFifoPlay() const { return doIsFifoPlay(); }
  double getSampleRate() const { return doGetSampleRate(); }
  /// Fills the state's core lists; the caller has emptied them.
  bool resolveCores(AwgCompilerState& state, bool throwOnError) { return doResolveCores(state, throwOnError); }

 protected:
  AwgDevice(const AwgDevice&) = default;

  virtual bool doIsFifoPlay() const = 0;
  virtual double doGetSampleRate() const = 0;
  virtual bool doResolveCores(AwgCompilerState& state, bool throwOnError) = 0;

 private:
  AwgDeviceProps props_;
  ClientSession* session_;
  std::string device_;
};

/// A device whose program runs on the one core that the module's index names.
class BasicAwgDevice : public AwgDevice {
 public:
  using AwgDevice::AwgDevice;
  virtual std::shared_ptr<AwgDevice> clone() const = 0;

 protected:
  bool doIsFifoPlay() const override;
  double doGetSampleRate() const override;
  bool doResolveCores(AwgCompilerState& state, bool throwOnError) override;
};

#define QUVANE_AWG_GENERATION(Name)                                           \
  class Name final : public BasicAwgDevice {                                  \
   public:                                                                    \
    Name(std::string device, ClientSession& session);                         \
    static AwgDeviceProps makeProps(LazyDeviceType& type);                    \
    std::shared_ptr<AwgDevice> clone() const override;                        \
  };
QUVANE_AWG_GENERATION(TarvokAwg)
QUVANE_AWG_GENERATION(PelnokAwg)
QUVANE_AWG_GENERATION(SorvajQaAwg)
QUVANE_AWG_GENERATION(SorvajSgAwg)
QUVANE_AWG_GENERATION(SorvajQcSgAwg)
#undef QUVANE_AWG_GENERATION

/// The EVRANO generation: channel grouping and multi-device groups decide its cores.
class BelmirAwg final : public AwgDevice {
 public:
  BelmirAwg(uint32_t deviceType, std::string device, ClientSession& session);
  BelmirAwg(const BelmirAwg&) = default;
  static AwgDeviceProps makeProps(LazyDeviceType& type);

  /// Loads and checks the state's multi-device group; false (or QVException when
  /// `throwOnError`) when it cannot be used.
  bool handleError(AwgCompilerState& state, bool throwOnError);
  void resolveSingleDeviceCores(AwgCompilerState& state, int64_t grouping);
  void resolveGroupCores(AwgCompilerState& state);

 protected:
  bool doIsFifoPlay() const override { return fifoPlay_; }
  double doGetSampleRate() const override;
  bool doResolveCores(AwgCompilerState& state, bool throwOnError) override;

 private:
  void setGroupChannelGrouping(const std::vector<std::string>& devices);

  bool fifoPlay_ = false;
};

}  // namespace detail

/// The module's current device object.
class AwgDeviceAccessor {
 public:
  AwgDeviceAccessor();
  ~AwgDeviceAccessor();

  /// Replaces the device object; an empty name or a device without supported AWG leaves none.
  void makeAwgDevice(ClientSession& session, const std::string& device, SequencerType sequencerType);
  bool hasDevice() const noexcept { return device_ != nullptr; }
  /// The held object; throws the reason why there is none.
  detail::AwgDevice& get() const;
  void handleNoValue() const;

 private:
  ClientSession* session_ = nullptr;
  std::string deviceName_;
  SequencerType sequencerType_ = 0;
  std::optional<std::pair<uint32_t, AwgDeviceType>> typeCodes_;
  std::unique_ptr<detail::AwgDevice> device_;
};

}  // namespace quvane
