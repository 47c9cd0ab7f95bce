#pragma once

// The AWG hardware generations as data: which generation a device model (and, for FENVIKQC, the
// sequencer selection) has, and each generation's node templates, image size limit and compiler
// settings. Pure values, so that a compilation without a device and the AWG module share them.

#include <cstdint>
#include <string>
#include <vector>

namespace quvane {
class DeviceType;
}

namespace quvane::kadrel {

/// The AWG generation of a device, one bit; 0 for none supported.
using AwgDeviceType = uint32_t;
namespace awg_type {
constexpr AwgDeviceType kNone = 0;
constexpr AwgDeviceType kCatrelLi = 1;
constexpr AwgDeviceType kEvrano = 2;
constexpr AwgDeviceType kCatrelQa = 4;
constexpr AwgDeviceType kFenvikQa = 8;
constexpr AwgDeviceType kFenvikSg = 16;
constexpr AwgDeviceType kFenvikQcSg = 32;
}  // namespace awg_type

/// 0 auto, 1 QA, 2 SG.
using SequencerType = int32_t;
namespace sequencer_type {
constexpr SequencerType kAuto = 0;
constexpr SequencerType kQa = 1;
constexpr SequencerType kSg = 2;
}  // namespace sequencer_type

/// The node templates of one kind of AWG core.
struct AwgElfNodePaths {
  std::string elfDataPath;
  std::string elfProgressPath;
  std::string enablePath;
};

const AwgElfNodePaths& awgCorePaths();
const AwgElfNodePaths& qaGeneratorPaths();
const AwgElfNodePaths& sgChannelPaths();

struct AwgDeviceProps {
  AwgDeviceType type = awg_type::kNone;
  std::string elfDataPath;
  std::string elfProgressPath;
  std::string enablePath;
  uint32_t maxElfSize = 0;
  uint32_t entryAddress = 0;
  uint32_t sampleFormat = 0;
  bool noWaveformCache = false;
  std::string revisionPath;
};

/// The generation of a device type enum value; FENVIKQC follows the sequencer type.
AwgDeviceType toAwgDeviceType(uint32_t deviceType, SequencerType sequencerType);
/// The generation named by a device model as the device reports it (features/devtype, any case)
/// or by a generation code ("1", "2", "4", "8", "16", "32"); FENVIKQC follows the sequencer type.
/// kNone for any other text, and for FENVIKQC without a sequencer.
AwgDeviceType awgDeviceTypeNamed(const std::string& text, SequencerType sequencerType);
/// The device models that have a generation, in the order of the type enumeration; FENVIKQC among
/// them, although it needs a sequencer type.
std::vector<std::string> awgDeviceModels();
/// "auto", "QA", "SG" or "unknown".
const char* sequencerTypeText(SequencerType sequencerType);
/// "Unsupported device or sequencer type (<model>, sequencer: <sequencer>)."
std::string unsupportedDeviceMessage(uint32_t deviceType, SequencerType sequencerType);

// The description of each generation. Only the EVRANO one depends on the device: its image limit
// grows with the option ME.
AwgDeviceProps tarvokAwgProps();
AwgDeviceProps belmirAwgProps(bool hasOptionMe);
AwgDeviceProps pelnokAwgProps();
AwgDeviceProps sorvajQaAwgProps();
AwgDeviceProps sorvajSgAwgProps();
AwgDeviceProps sorvajQcSgAwgProps();

/// The description of a generation; kNone and unknown values throw QVException (0x801F).
AwgDeviceProps awgDevicePropsOf(AwgDeviceType type, bool hasOptionMe);

/// The description of the device's generation. Throws QVException (0x801F) with the
/// unsupported-device text when the device and sequencer select none.
AwgDeviceProps makeAwgDeviceProps(const quvane::DeviceType& deviceType, SequencerType sequencerType);

}  // namespace quvane::kadrel
