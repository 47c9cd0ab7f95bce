#pragma once

// The registry of every waveform of one compilation: unique internal names, lookup by name,
// reuse of identical generator calls, copies, definition checks, on-demand reading of waveform
// files and the list of the waveforms the program uses.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quvane/kadrel_front/message_exception.hpp"
#include "quvane/kadrel_waves/cached_parser.hpp"
#include "quvane/kadrel_waves/sample_format.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane {
class CancelCallback;
}

namespace quvane::kadrel {

class WavetableException : public MessageException {
 public:
  explicit WavetableException(std::string message)
      : MessageException(std::move(message), "Wavetable Exception") {}
};

class Wavetable {
 public:
  using WarningCallback = std::function<void(const std::string&, int)>;

  // Orders of forEachWaveform.
  static constexpr int orderList = 0;
  static constexpr int orderIndex = 1;
  static constexpr int orderAddress = 2;

  Wavetable(const DeviceConstants& constants, uint32_t baseAddress, uint64_t cacheSize,
            const std::string& cacheDirectory);

  void setWarningCallback(WarningCallback callback) { warningCallback = std::move(callback); }

  WaveformPtr newWaveform(const std::string& baseName);
  WaveformPtr newWaveformFromFile(const std::string& name, const std::string& path, uint32_t origin);
  /// The signal is moved in: a file's decoded samples are not held twice.
  WaveformPtr newWaveformFromSamples(const std::string& name, Signal signal, const std::string& path,
                                     uint32_t origin);
  WaveformPtr newWaveformFromSignal(Signal signal, const std::string& functionName,
                                    const std::vector<Value>& args);
  WaveformPtr getWaveform(const std::string& name) const;
  bool hasWaveform(const std::string& name) const { return nameIndex.count(name) != 0; }
  /// The first unmodified generated waveform of the same call, or null.
  WaveformPtr findGeneratedWaveform(const std::string& functionName,
                                    const std::vector<Value>& args) const;
  WaveformPtr cloneWaveform(const WaveformPtr& source);
  /// Throws WavetableException unless the waveform exists and holds data.
  void checkWaveformDefined(const std::string& name) const;
  uint32_t getWaveformLength(const std::string& name) const;
  /// Makes the length, channels and marker bits of a waveform backed by a file known, as playing
  /// and placing it need: a binary file is read once in pieces and its samples stay in it until the
  /// image is written; a text file is read whole.
  void openWaveformFile(const WaveformPtr& waveform);
  /// Reads the samples of a waveform backed by a file on demand, for a function that computes
  /// with them.
  void loadWaveformFile(const WaveformPtr& waveform);
  void setWaveformList(const std::vector<WaveformPtr>& list) { usedWaveforms = list; }
  void forEachWaveform(const std::function<void(const WaveformPtr&)>& fn, int order) const;
  /// Records the size under the key; true while all recorded sizes stay below waveform memory.
  bool updateReservedSize(uint64_t key, uint64_t size);
  std::string getJsonIndex(SampleFormat format) const;

  // Wave indices, playable lengths and waveform memory, run once after planning in this order
  // (the explicit index comes earlier, from the built-in that assigns it).
  void assignWaveIndex(const WaveformPtr& waveform, int32_t index);
  /// Indexes every used waveform still without one, then fills the holes below the highest
  /// index with filler waveforms.
  void assignWaveIndexImplicit();
  /// Rounds every used waveform up to a playable length, zero-extending its data.
  void alignWaveformSizes();
  void assignWaveformAllocationSizes();
  /// The FIFO ring scheme when `fifo` is set, else the plain scheme.
  void allocate(bool fifo, bool directoryless);
  void allocateWaveforms(bool directoryless);
  void allocateWaveformsForFifo();

  // Sizes of one waveform under its own device constants, from the low 32 bits of its length.
  static uint32_t playableLength(const Waveform& waveform);
  static uint32_t allocationLength(const Waveform& waveform);
  static uint64_t byteSize(const Waveform& waveform);
  /// The byte size rounded up to 64 bytes.
  static uint32_t allocationSizeOf(const Waveform& waveform);

  const DeviceConstants* deviceConstants;
  /// The device's own bound on the program image where the compilation knows it, else 0 (see
  /// imageLimit): no waveform file whose samples alone reach it is read.
  uint64_t maxImageSize = 0;
  uint32_t nextAddress;
  uint32_t dataStart;
  uint32_t nameCounter = 0;
  std::vector<WaveformPtr> waveforms;
  std::vector<WaveformPtr> usedWaveforms;
  std::unordered_map<std::string, size_t> nameIndex;
  CachedParser parser;
  std::map<uint64_t, uint64_t> reservedSizes;
  WarningCallback warningCallback;
  std::weak_ptr<CancelCallback> cancelCallback;
  int32_t currentLine = 0;
  int32_t maxWaveforms;
  std::set<int32_t> usedIndices;
  int32_t nextImplicitIndex = 0;

 private:
  std::string makeUniqueName(const std::string& base);
  void registerWaveform(const WaveformPtr& waveform);
  void flagDuplicateFileName(Waveform& waveform) const;
  void claimIndex(const WaveformPtr& waveform, int32_t index);
  void skipUsedIndices();
  /// Throws QVInterruptException when the compilation's user asked to stop.
  static void checkCancelled(const std::shared_ptr<CancelCallback>& callback);
  /// Checks a used waveform before it is sized or placed, reads its file, returns its size.
  uint32_t prepareForPlacement(const std::shared_ptr<CancelCallback>& cancel,
                               const WaveformPtr& waveform);
};

}  // namespace quvane::kadrel
