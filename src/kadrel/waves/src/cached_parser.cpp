// The on-disk cache of parsed waveform files. It deletes only what it wrote itself (its index
// and its own entry files, found by their names) and serialises index writers with a file lock.

#include "quvane/kadrel_waves/cached_parser.hpp"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>

#include "quvane/foundation/logging.hpp"
#include "quvane/kadrel_waves/digest.hpp"
#include "quvane/kadrel_waves/elf_stub.hpp"

BOOST_CLASS_IMPLEMENTATION(quvane::kadrel::CachedParser::CacheEntry, boost::serialization::object_serializable)
BOOST_CLASS_TRACKING(quvane::kadrel::CachedParser::CacheEntry, boost::serialization::track_never)

namespace boost::serialization {

template <class Archive>
void serialize(Archive& archive, quvane::kadrel::CachedParser::CacheEntry& entry, unsigned /*version*/) {
  archive & entry.sourceFile & entry.cacheFile & entry.size & entry.lastUse & entry.key;
}

}  // namespace boost::serialization

namespace quvane::kadrel {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t cacheFileType = 3;
const std::string formatIdentifier = "3";

// An advisory lock on a file beside the index, held while the index is read or replaced, so
// that compilations sharing the directory never see half an index.
class IndexLock {
 public:
  IndexLock(const std::string& directory, int operation)
      : fd_(::open((fs::path(directory) / "index.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) {
      while (::flock(fd_, operation) != 0 && errno == EINTR) {
      }
    }
  }
  ~IndexLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  int fd_;
};

template <class T>
std::vector<T> sectionValues(const ElfReader& reader, const std::string& name) {
  const ElfSection* section = reader.getSection(name);
  std::vector<T> values(section->get_size() / sizeof(T));
  std::copy_n(section->get_data(), values.size() * sizeof(T), reinterpret_cast<char*>(values.data()));
  return values;
}

fs::file_time_type modificationTime(const std::string& path) { return fs::last_write_time(path); }

}  // namespace

CachedParser::CachedParser(uint64_t sizeLimit, const std::string& directory)
    : enabled_(sizeLimit != 0), sizeLimit_(sizeLimit), directory_(directory) {
  if (!enabled_) {
    return;
  }
  std::error_code error;
  fs::create_directory(directory_, error);
  if (!error && !fs::is_directory(directory_, error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    logging::LogRecord(logging::Severity::warning)
        << "Couldn't create waveform cache directory: " << error.message() << " (" << error.category().name()
        << ":" << error.value() << ")";
    enabled_ = false;
    return;
  }
  indexPath_ = (fs::path(directory_) / "index").string();
  loadIndex();
}

std::string CachedParser::cacheFilePath(const Digest& digest) const {
  return (fs::path(directory_) / ("csv" + digestToHex(digest) + ".wave")).string();
}

CachedParser::Digest CachedParser::digestOf(const Waveform::File& file) const {
  if (!enabled_) {
    return {};
  }
  try {
    return fileDigest(file.path);
  } catch (const std::system_error& error) {
    throw CsvException("CSV file '" + file.path + "' cannot be read: " + error.code().message());
  }
}

void CachedParser::clearOwnFiles() {
  static const std::regex ownName("csv[0-9a-f]{40}\\.wave|index|index\\.tmp");
  std::error_code error;
  for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
    if (std::regex_match(it->path().filename().string(), ownName) && it->is_regular_file(error)) {
      fs::remove(it->path(), error);
    }
  }
}

void CachedParser::loadIndex() {
  if (!enabled_) {
    return;
  }
  bool damaged = false;
  {
    IndexLock lock(directory_, LOCK_SH);
    std::ifstream in(indexPath_, std::ios::binary);
    if (!in) {
      return;
    }
    try {
      boost::archive::text_iarchive archive(in);
      archive >> entries_;
    } catch (const std::exception&) {
      damaged = true;
    }
  }
  for (const auto& [key, entry] : entries_) {
    damaged = damaged || entry.key != key;
  }
  if (damaged) {
    entries_.clear();
    clearOwnFiles();
    return;
  }
  for (const auto& [_, entry] : entries_) {
    totalSize_ += entry.size;
  }
  if (sizeLimit_ < totalSize_) {
    evict();
  }
}

void CachedParser::saveIndex() {
  if (!enabled_) {
    return;
  }
  // Written to a file of its own and renamed over the index, so a reader never sees half of it.
  IndexLock lock(directory_, LOCK_EX);
  const std::string temporary = indexPath_ + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) {
      return;
    }
    try {
      boost::archive::text_oarchive archive(out);
      archive << entries_;
    } catch (const std::bad_alloc&) {
      enabled_ = false;
      return;
    }
  }
  std::error_code error;
  fs::rename(temporary, indexPath_, error);
}

void CachedParser::dropEntry(std::map<Digest, CacheEntry>::iterator entry) {
  // Only the file this cache names after the digest: a path read from the index is not trusted.
  std::error_code error;
  fs::remove(cacheFilePath(entry->first), error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw fs::filesystem_error("cannot remove waveform cache file", cacheFilePath(entry->first), error);
  }
  totalSize_ -= std::min(totalSize_, entry->second.size);
  entries_.erase(entry);
}

void CachedParser::evict() {
  std::vector<std::pair<int64_t, Digest>> byAge;
  for (const auto& [key, entry] : entries_) {
    byAge.emplace_back(entry.lastUse, key);
  }
  std::stable_sort(byAge.begin(), byAge.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [_, key] : byAge) {
    auto entry = entries_.find(key);
    if (totalSize_ <= sizeLimit_ || entry->second.inUse != 0) {
      break;
    }
    dropEntry(entry);
  }
  saveIndex();
}

bool CachedParser::isStale(const std::string& cacheFile) const {
  try {
    ElfReader reader(cacheFile);
    const ElfSection* format = reader.getSection(".format");
    if (std::string(format->get_data(), format->get_size()) != formatIdentifier) {
      return true;
    }
    const ElfSection* source = reader.getSection(".file_name");
    return modificationTime(cacheFile) < modificationTime(std::string(source->get_data(), source->get_size()));
  } catch (const std::exception&) {
    return true;
  }
}

CachedParser::CachedSignal CachedParser::lookup(const Digest& digest) {
  auto entry = entries_.find(digest);
  if (!enabled_ || entry == entries_.end()) {
    return {};
  }
  const std::string path = cacheFilePath(digest);
  if (!isElfFile(path) || isStale(path)) {
    dropEntry(entry);
    return {};
  }
  CachedSignal cached;
  try {
    ElfReader reader(path);
    const auto channels = sectionValues<uint32_t>(reader, ".channels");
    cached.channels = channels.empty() ? 0 : static_cast<uint16_t>(channels.front());
    cached.markerBits = sectionValues<uint8_t>(reader, ".marker_bits");
    cached.samples = sectionValues<double>(reader, ".data");
    cached.markers = sectionValues<uint8_t>(reader, ".marker");
  } catch (const std::bad_alloc&) {
    entries_.clear();
    totalSize_ = 0;
    clearOwnFiles();
    return {};
  } catch (const ElfException&) {
    cached = {};
  }
  // A damaged entry must not hand out frames its parts disagree on.
  const bool consistent = cached.channels != 0 && cached.markerBits.size() == cached.channels &&
                          cached.markers.size() == cached.samples.size() &&
                          cached.samples.size() % cached.channels == 0 && !cached.samples.empty();
  if (!consistent) {
    dropEntry(entry);
    return {};
  }
  entry->second.lastUse = static_cast<int64_t>(std::time(nullptr));
  entry->second.inUse = 1;
  return cached;
}

void CachedParser::store(const std::string& sourcePath, const Digest& digest, int channels,
                         const std::vector<uint8_t>& markerBits, uint32_t playConfig,
                         const std::vector<double>& samples, const std::vector<uint8_t>& markers) {
  if (!enabled_) {
    return;
  }
  // The image's section sizes are 32 bits wide.
  if (samples.size() * sizeof(double) > UINT32_MAX) {
    return;
  }
  const uint64_t size = samples.size() * sizeof(double) / 4;
  totalSize_ += size;
  if (totalSize_ > sizeLimit_) {
    evict();
    if (totalSize_ > sizeLimit_) {
      totalSize_ -= size;
      return;
    }
  }
  const std::string path = cacheFilePath(digest);
  ElfWriter writer(cacheFileType);
  const int32_t channelWord = channels;
  const std::string config = std::to_string(static_cast<int32_t>(playConfig));
  writer.addDataSection(formatIdentifier.data(), static_cast<uint32_t>(formatIdentifier.size()), ".format");
  writer.addDataSection(sourcePath.data(), static_cast<uint32_t>(sourcePath.size()), ".file_name");
  writer.addDataSection(&channelWord, sizeof channelWord, ".channels");
  writer.addDataSection(markerBits.data(), static_cast<uint32_t>(markerBits.size()), ".marker_bits");
  writer.addDataSection(samples.data(), static_cast<uint32_t>(samples.size() * sizeof(double)), ".data");
  writer.addDataSection(markers.data(), static_cast<uint32_t>(markers.size()), ".marker");
  writer.addDataSection(config.data(), static_cast<uint32_t>(config.size()), ".config");
  if (!writer.saveToFile(path)) {
    totalSize_ -= size;
    return;
  }
  auto replaced = entries_.find(digest);
  if (replaced != entries_.end()) {
    totalSize_ -= std::min(totalSize_, replaced->second.size);
  }
  entries_[digest] = CacheEntry(sourcePath, path, size, digest, 1);
  saveIndex();
}

}  // namespace quvane::kadrel
