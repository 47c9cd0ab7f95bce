#pragma once

// Reads CSV waveform files and keeps their parsed contents in an on-disk cache directory, one
// ELF file per file content digest plus an index, bounded in size; a size limit of 0 switches
// the cache off.

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "quvane/kadrel_front/message_exception.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {

class CsvException : public MessageException {
 public:
  explicit CsvException(std::string message) : MessageException(std::move(message), "CSV Exception") {}
};

class CachedParser {
 public:
  using Digest = std::vector<uint32_t>;

  struct CacheEntry {
    std::string sourceFile;
    std::string cacheFile;
    // Byte length of the cached sample data divided by 4.
    uint64_t size = 0;
    int64_t lastUse = 0;
    Digest key;
    // Made or looked up during this run; such entries are never evicted. Not kept in the index.
    int inUse = 0;

    CacheEntry() = default;
    CacheEntry(std::string sourceFile, std::string cacheFile, uint64_t size, Digest key, int inUse)
        : sourceFile(std::move(sourceFile)),
          cacheFile(std::move(cacheFile)),
          size(size),
          lastUse(static_cast<int64_t>(std::time(nullptr))),
          key(std::move(key)),
          inUse(inUse) {}
  };

  struct CachedSignal {
    uint16_t channels = 0;
    std::vector<uint8_t> markerBits;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
  };

  CachedParser(uint64_t sizeLimit, const std::string& directory);

  /// The SHA-1 of the file's contents while the cache is enabled, else empty. A file that
  /// cannot be read throws CsvException.
  Digest digestOf(const Waveform::File& file) const;
  /// The cached contents of the digest, or an empty result; a stale or damaged cache file is
  /// deleted and misses.
  CachedSignal lookup(const Digest& digest);
  void store(const std::string& sourcePath, const Digest& digest, int channels,
             const std::vector<uint8_t>& markerBits, uint32_t playConfig,
             const std::vector<double>& samples, const std::vector<uint8_t>& markers);
  /// Fills the waveform's signal from its CSV file, through the cache. Throws CsvException, also
  /// for a file whose samples could never fit the device (`maxImageSize`: see imageLimit).
  void parse(const WaveformPtr& waveform, uint32_t deviceType, uint64_t maxImageSize = 0);

  bool enabled() const { return enabled_; }
  uint64_t totalSize() const { return totalSize_; }
  const std::map<Digest, CacheEntry>& entries() const { return entries_; }
  /// The cache file name of a digest inside the directory.
  std::string cacheFilePath(const Digest& digest) const;

 private:
  void loadIndex();
  void saveIndex();
  void evict();
  bool isStale(const std::string& cacheFile) const;
  void clearOwnFiles();
  void dropEntry(std::map<Digest, CacheEntry>::iterator entry);
  void parseText(Waveform& waveform, uint32_t deviceType, uint64_t maxImageSize);

  std::map<Digest, CacheEntry> entries_;
  bool enabled_ = false;
  uint64_t sizeLimit_ = 0;
  uint64_t totalSize_ = 0;
  std::string directory_;
  std::string indexPath_;
};

}  // namespace quvane::kadrel
