// Builds the ELF image of a compiled program (code segment, one segment per waveform, metadata
// sections) and of a waveform cache entry (data sections only). The layout is ours, fixed by the
// rules in save(); libelf writes the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_waves/raw_wave.hpp"
#include "quvane/kadrel_waves/sample_format.hpp"
#include "quvane/kadrel_waves/signal.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {

class ElfWriter {
 public:
  // fileType becomes e_type: 2 for programs, 3 for cache entries.
  explicit ElfWriter(std::uint16_t fileType);

  void setEntryAddress(std::uint64_t address) { entryAddress_ = address; }
  // The code segment takes the entry address set at the time of this call.
  void addCodeSection(const std::vector<std::uint32_t>& words);
  void addDataSection(const void* bytes, std::uint32_t count, const std::string& name);
  // The image keeps the encoder of the samples (shared, not copied), which holds them encoded or
  // reads them from their file while the image is saved; the result may be dropped at once.
  std::shared_ptr<RawWave> addWaveform(const std::shared_ptr<Waveform>& waveform, SampleFormat format,
                                       bool mapped, std::uint32_t gap);

  /// The bytes save() would write now.
  std::uint64_t imageSize();
  // False, writing nothing, when the stream is already failed; false too when writing fails. A
  // waveform file that changed since it was scanned throws QVAWGCompilerException.
  bool save(std::ostream& stream);
  // False when the file cannot be opened or written.
  bool saveToFile(const std::string& path);

  // What the image will hold; save() lays it out.
  struct Section {
    std::string name;
    std::uint32_t type = 1;
    std::uint32_t flags = 0;
    std::uint32_t alignment = 1;
    std::uint32_t address = 0;
    bool addressPreset = false;
    std::uint32_t size = 0;  // of the data, or of the reserved memory of a NOBITS section
    std::vector<std::uint8_t> data;
    // A waveform's samples, written in pieces by their encoder in place of `data`.
    std::shared_ptr<RawWave> samples;
  };
  struct Segment {
    std::uint32_t flags = 0;
    std::uint32_t alignment = 1;
    std::uint32_t address = 0;
    std::uint32_t memorySize = 0;  // the layout only ever raises it
    std::vector<std::size_t> sections;
  };

 private:
  std::size_t addSection(Section section);
  /// Fills ".shstrtab" from the names of the sections added so far.
  void nameSections(std::vector<std::uint32_t>& nameOffsets);

  std::uint16_t fileType_;
  std::uint64_t entryAddress_ = 0;
  std::vector<Section> sections_;  // from index 1 on; index 0 is the null section
  std::vector<Segment> segments_;
};

}  // namespace quvane::kadrel
