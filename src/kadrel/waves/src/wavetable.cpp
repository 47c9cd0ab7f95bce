#include "quvane/kadrel_waves/wavetable.hpp"

#include <algorithm>
#include <numeric>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/binary_wave.hpp"

namespace quvane::kadrel {

namespace {

void logUntrackedWarning(const std::string& text, int /*line*/) {
  logging::LogRecord(logging::Severity::warning) << "Warning not tracked: " << text;
}

}  // namespace

Wavetable::Wavetable(const DeviceConstants& constants, uint32_t baseAddress, uint64_t cacheSize,
                     const std::string& cacheDirectory)
    : deviceConstants(&constants),
      nextAddress(baseAddress),
      dataStart(baseAddress),
      parser(cacheSize, cacheDirectory),
      warningCallback(logUntrackedWarning),
      maxWaveforms(static_cast<int32_t>(constants.maxWaveformCount)) {
  nameIndex.max_load_factor(1.0F);
}

std::string Wavetable::makeUniqueName(const std::string& base) {
  return "__" + base + "_" + std::to_string(currentLine) + "_" + std::to_string(nameCounter++);
}

void Wavetable::registerWaveform(const WaveformPtr& waveform) {
  waveforms.push_back(waveform);
  // An earlier waveform of the same name stays the one found by name.
  nameIndex.emplace(waveform->name, waveforms.size() - 1);
}

void Wavetable::flagDuplicateFileName(Waveform& waveform) const {
  if (auto earlier = getWaveform(waveform.name)) {
    earlier->notUnique = true;
    waveform.notUnique = true;
  }
}

WaveformPtr Wavetable::newWaveform(const std::string& baseName) {
  auto waveform = std::make_shared<Waveform>(makeUniqueName(baseName), Waveform::originProgram,
                                             *deviceConstants);
  registerWaveform(waveform);
  return waveform;
}

WaveformPtr Wavetable::newWaveformFromFile(const std::string& name, const std::string& path,
                                           uint32_t origin) {
  auto waveform = std::make_shared<Waveform>(name, origin, *deviceConstants);
  waveform->file = std::make_shared<Waveform::File>();
  waveform->file->path = path;
  flagDuplicateFileName(*waveform);
  registerWaveform(waveform);
  return waveform;
}

WaveformPtr Wavetable::newWaveformFromSamples(const std::string& name, Signal signal, const std::string& path,
                                              uint32_t origin) {
  auto waveform = std::make_shared<Waveform>(name, origin, *deviceConstants);
  waveform->file = std::make_shared<Waveform::File>();
  waveform->file->path = path;
  waveform->signal = std::move(signal);
  waveform->address = nextAddress;
  flagDuplicateFileName(*waveform);
  registerWaveform(waveform);
  return waveform;
}

WaveformPtr Wavetable::newWaveformFromSignal(Signal signal, const std::string& functionName,
                                             const std::vector<Value>& args) {
  auto waveform = std::make_shared<Waveform>(makeUniqueName(functionName), Waveform::originProgram,
                                             *deviceConstants);
  waveform->signal = std::move(signal);
  waveform->generatorName = functionName;
  waveform->generatorArgs = args;
  waveform->line = currentLine;
  registerWaveform(waveform);
  return waveform;
}

WaveformPtr Wavetable::getWaveform(const std::string& name) const {
  auto found = nameIndex.find(name);
  return found == nameIndex.end() ? nullptr : waveforms[found->second];
}

WaveformPtr Wavetable::findGeneratedWaveform(const std::string& functionName,
                                             const std::vector<Value>& args) const {
  for (const auto& waveform : waveforms) {
    if (waveform->origin == Waveform::originProgram && waveform->generatorName == functionName &&
        waveform->generatorArgs.size() == args.size() && !waveform->modified &&
        std::equal(args.begin(), args.end(), waveform->generatorArgs.begin())) {
      return waveform;
    }
  }
  return nullptr;
}

WaveformPtr Wavetable::cloneWaveform(const WaveformPtr& source) {
  auto copy = std::make_shared<Waveform>(*source);
  copy->name = makeUniqueName(source->name);
  copy->useCount = 1;
  copy->modified = false;
  copy->playConfig = 0;
  copy->minLength = deviceConstants->minWaveformLength;
  registerWaveform(copy);
  return copy;
}

void Wavetable::checkWaveformDefined(const std::string& name) const {
  auto waveform = getWaveform(name);
  if (!waveform) {
    throw WavetableException(ErrorMessages::format(227, name));
  }
  if (!waveform->file && waveform->generatorName.empty()) {
    throw WavetableException(ErrorMessages::text(228));
  }
}

uint32_t Wavetable::getWaveformLength(const std::string& name) const {
  checkWaveformDefined(name);
  return static_cast<uint32_t>(getWaveform(name)->signal.length);
}

void Wavetable::openWaveformFile(const WaveformPtr& waveform) {
  if (waveform->file && !waveform->file->refusal.empty()) {
    throw WavetableException(waveform->file->refusal);
  }
  // A scanned binary file has its channel's marker bits, even when it holds no word.
  if (waveform->file && waveform->file->binary) {
    if (waveform->signal.markerBits.empty()) {
      try {
        waveform->signal = scanBinaryWaveform(waveform->file->path, waveformFileLimit(deviceConstants->deviceType));
      } catch (const QVException& error) {
        throw WavetableException(error.what());
      }
    }
    return;
  }
  if (waveform->origin != Waveform::originFileOnDemand) {
    return;
  }
  if (waveform->signal.placeholder) {
    waveform->signal.materialise();
  }
  if (!waveform->signal.samples.empty()) {
    return;
  }
  try {
    parser.parse(waveform, deviceConstants->deviceType, maxImageSize);
  } catch (const CsvException& error) {
    throw WavetableException(error.what());
  }
}

void Wavetable::loadWaveformFile(const WaveformPtr& waveform) {
  openWaveformFile(waveform);
  if (!waveform->signal.inFiles()) return;
  try {
    waveform->signal.materialise();
  } catch (const QVException& error) {
    throw WavetableException(error.what());
  }
}

void Wavetable::forEachWaveform(const std::function<void(const WaveformPtr&)>& fn, int order) const {
  std::vector<size_t> positions(usedWaveforms.size());
  std::iota(positions.begin(), positions.end(), size_t{0});
  if (order == orderIndex) {
    std::stable_sort(positions.begin(), positions.end(), [this](size_t a, size_t b) {
      return usedWaveforms[a]->index < usedWaveforms[b]->index;
    });
  } else if (order == orderAddress) {
    std::stable_sort(positions.begin(), positions.end(), [this](size_t a, size_t b) {
      return usedWaveforms[a]->address < usedWaveforms[b]->address;
    });
  }
  for (size_t position : positions) {
    fn(usedWaveforms[position]);
  }
}

bool Wavetable::updateReservedSize(uint64_t key, uint64_t size) {
  reservedSizes[key] = size;
  uint64_t total = 0;
  for (const auto& [_, reserved] : reservedSizes) {
    total += reserved;
  }
  return total < deviceConstants->waveformMemorySize;
}

}  // namespace quvane::kadrel
