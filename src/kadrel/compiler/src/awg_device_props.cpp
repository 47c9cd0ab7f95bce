#include "quvane/kadrel_compiler/awg_device_props.hpp"

#include <cctype>

#include "quvane/foundation/device_option.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::kadrel {
namespace {

constexpr uint32_t kSmallElf = 0x10000000u;
constexpr uint32_t kLargeElf = 0x80000000u;
constexpr const char* kFpgaRevision = "/$device$/system/fpgarevision";
constexpr const char* kSlaveRevision = "/$device$/system/slaverevision";

AwgDeviceProps propsOf(AwgDeviceType type, const AwgElfNodePaths& paths, uint32_t maxElfSize, uint32_t entryAddress,
                       uint32_t sampleFormat, bool noWaveformCache, const char* revisionPath) {
  return AwgDeviceProps{type,       paths.elfDataPath, paths.elfProgressPath, paths.enablePath, maxElfSize,
                        entryAddress, sampleFormat,    noWaveformCache,       revisionPath};
}

}  // namespace

const AwgElfNodePaths& awgCorePaths() {
  static const AwgElfNodePaths paths{"/$device$/awgs/$index$/elf/data", "/$device$/awgs/$index$/elf/progress",
                                     "/$device$/awgs/$index$/enable"};
  return paths;
}

const AwgElfNodePaths& qaGeneratorPaths() {
  static const AwgElfNodePaths paths{"/$device$/qachannels/$index$/generator/elf/data",
                                     "/$device$/qachannels/$index$/generator/elf/progress",
                                     "/$device$/qachannels/$index$/generator/enable"};
  return paths;
}

const AwgElfNodePaths& sgChannelPaths() {
  static const AwgElfNodePaths paths{"/$device$/sgchannels/$index$/awg/elf/data",
                                     "/$device$/sgchannels/$index$/awg/elf/progress",
                                     "/$device$/sgchannels/$index$/awg/enable"};
  return paths;
}

AwgDeviceType toAwgDeviceType(uint32_t deviceType, SequencerType sequencerType) {
  switch (static_cast<DeviceTypeEnum>(deviceType)) {
    case DeviceTypeEnum::Catrel:
    case DeviceTypeEnum::CatrelLi:
    case DeviceTypeEnum::CatrelAwg:
    case DeviceTypeEnum::CatrelIa: return awg_type::kCatrelLi;
    case DeviceTypeEnum::Evrano4:
    case DeviceTypeEnum::Evrano8: return awg_type::kEvrano;
    case DeviceTypeEnum::CatrelQa: return awg_type::kCatrelQa;
    case DeviceTypeEnum::FenvikQa2:
    case DeviceTypeEnum::FenvikQa4: return awg_type::kFenvikQa;
    case DeviceTypeEnum::FenvikSg4:
    case DeviceTypeEnum::FenvikSg8: return awg_type::kFenvikSg;
    case DeviceTypeEnum::FenvikQc:
      if (sequencerType == sequencer_type::kSg) return awg_type::kFenvikQcSg;
      if (sequencerType == sequencer_type::kQa) return awg_type::kFenvikQa;
      return awg_type::kNone;
    default: return awg_type::kNone;
  }
}

AwgDeviceType awgDeviceTypeNamed(const std::string& text, SequencerType sequencerType) {
  for (const AwgDeviceType code : {awg_type::kCatrelLi, awg_type::kEvrano, awg_type::kCatrelQa, awg_type::kFenvikQa,
                                   awg_type::kFenvikSg, awg_type::kFenvikQcSg}) {
    if (text == std::to_string(code)) return code;
  }
  std::string model = text;
  for (char& c : model) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return toAwgDeviceType(static_cast<uint32_t>(toDeviceType(model)), sequencerType);
}

std::vector<std::string> awgDeviceModels() {
  std::vector<std::string> models;
  for (auto value = static_cast<uint32_t>(DeviceTypeEnum::None); value < static_cast<uint32_t>(DeviceTypeEnum::Unknown);
       ++value) {
    if (toAwgDeviceType(value, sequencer_type::kAuto) != awg_type::kNone ||
        toAwgDeviceType(value, sequencer_type::kSg) != awg_type::kNone) {
      models.push_back(deviceTypeName(static_cast<DeviceTypeEnum>(value)));
    }
  }
  return models;
}

const char* sequencerTypeText(SequencerType sequencerType) {
  switch (sequencerType) {
    case sequencer_type::kAuto: return "auto";
    case sequencer_type::kQa: return "QA";
    case sequencer_type::kSg: return "SG";
    default: return "unknown";
  }
}

std::string unsupportedDeviceMessage(uint32_t deviceType, SequencerType sequencerType) {
  return "Unsupported device or sequencer type (" + deviceTypeName(static_cast<DeviceTypeEnum>(deviceType)) +
         ", sequencer: " + sequencerTypeText(sequencerType) + ").";
}

AwgDeviceProps tarvokAwgProps() {
  return propsOf(awg_type::kCatrelLi, awgCorePaths(), kSmallElf, 0xD0000000u, 0, false, kFpgaRevision);
}

AwgDeviceProps belmirAwgProps(bool hasOptionMe) {
  return propsOf(awg_type::kEvrano, awgCorePaths(), hasOptionMe ? kLargeElf : kSmallElf, 0x80000000u, 1, true,
                 kSlaveRevision);
}

AwgDeviceProps pelnokAwgProps() {
  return propsOf(awg_type::kCatrelQa, awgCorePaths(), kSmallElf, 0xD0000000u, 0, false, kFpgaRevision);
}

AwgDeviceProps sorvajQaAwgProps() {
  return propsOf(awg_type::kFenvikQa, qaGeneratorPaths(), kLargeElf, 0, 2, false, kFpgaRevision);
}

AwgDeviceProps sorvajSgAwgProps() {
  return propsOf(awg_type::kFenvikSg, sgChannelPaths(), kLargeElf, 0, 1, true, kFpgaRevision);
}

AwgDeviceProps sorvajQcSgAwgProps() {
  return propsOf(awg_type::kFenvikQcSg, sgChannelPaths(), kLargeElf, 0, 1, true, kFpgaRevision);
}

AwgDeviceProps awgDevicePropsOf(AwgDeviceType type, bool hasOptionMe) {
  switch (type) {
    case awg_type::kCatrelLi: return tarvokAwgProps();
    case awg_type::kEvrano: return belmirAwgProps(hasOptionMe);
    case awg_type::kCatrelQa: return pelnokAwgProps();
    case awg_type::kFenvikQa: return sorvajQaAwgProps();
    case awg_type::kFenvikSg: return sorvajSgAwgProps();
    case awg_type::kFenvikQcSg: return sorvajQcSgAwgProps();
    default:
      QV_THROW(QVException("Unsupported AWG generation " + std::to_string(type) + ".", QV_ERROR_INVALID_ARGUMENT));
  }
}

AwgDeviceProps makeAwgDeviceProps(const quvane::DeviceType& deviceType, SequencerType sequencerType) {
  const auto typeValue = static_cast<uint32_t>(deviceType.type());
  const AwgDeviceType type = toAwgDeviceType(typeValue, sequencerType);
  if (type == awg_type::kNone) {
    QV_THROW(QVException(unsupportedDeviceMessage(typeValue, sequencerType), QV_ERROR_INVALID_ARGUMENT));
  }
  return awgDevicePropsOf(type, deviceType.hasOption(DeviceOption::ME));
}

}  // namespace quvane::kadrel
