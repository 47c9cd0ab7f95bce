#pragma once

// A writer of our own for the save road's tests: it writes a small text file per write into the
// sequence folder that a real writer would use, records everything it is made with and handed,
// and fails on request the way a real writer does (open, write, or a foreign exception).

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"

namespace quvane::test {

/// One write of a fake writer.
struct WriterCall {
  uint32_t format = 0;
  /// The settings in force at the write (the engine moves its writers between sequences).
  SaveWriterSettings settings;
  std::string csvLocale;
  /// Per path, the created timestamp of each chunk's header.
  std::map<std::string, std::vector<uint64_t>> created;
  /// Per path, the sample timestamps of each chunk (double nodes only).
  std::map<std::string, std::vector<std::vector<uint64_t>>> samples;
  std::string file;
  uint64_t result = 0;
};

/// What all fake writers of a test did, and how the next writes shall fail. Thread-safe.
class FakeWriterLog {
 public:
  enum class Failure { None, Open, Write, RuntimeError };

  std::vector<WriterCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  std::vector<uint32_t> finishedSequences() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  /// The next `count` writes fail this way.
  void failNext(Failure failure, int count = 1) {
    std::lock_guard lock(mutex_);
    failure_ = failure;
    failures_ = count;
  }
  /// Writes wait until `open` is called again with true.
  void setGate(bool open) {
    {
      std::lock_guard lock(mutex_);
      gateOpen_ = open;
    }
    gate_.notify_all();
  }
  size_t waitingAtGate() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  // For the writers.
  void noteMade() {
    std::lock_guard lock(mutex_);
    ++made_;
  }
  Failure nextFailure() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    gate_.wait(lock, [this] { return gateOpen_; });
    --waiting_;
    if (failures_ == 0) {
      return Failure::None;
    }
    --failures_;
    return failure_;
  }
  void add(WriterCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  void noteFinished(uint32_t sequence) {
    std::lock_guard lock(mutex_);
    finished_.push_back(sequence);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable gate_;
  bool gateOpen_ = true;
  size_t waiting_ = 0;
  std::vector<WriterCall> calls_;
  std::vector<uint32_t> finished_;
  size_t made_ = 0;
  Failure failure_ = Failure::None;
  int failures_ = 0;
};

class FakeWriter : public SaveWriter {
 public:
  FakeWriter(uint32_t format, SaveWriterSettings settings, std::shared_ptr<FakeWriterLog> log)
      : format_(format), settings_(std::move(settings)), log_(std::move(log)) {
    log_->noteMade();
  }

  uint64_t write(CoreNodeTree& tree, const std::string& csvLocale) override {
    WriterCall call;
    call.format = format_;
    call.settings = settings_;
    call.csvLocale = csvLocale;
    for (const auto& [path, node] : tree) {
      call.result = std::max<uint64_t>(call.result, node->chunks());
      auto& created = call.created[path];
      for (size_t i = 0; i < node->chunks(); ++i) {
        created.push_back(node->chunkHeader(i) ? node->chunkHeader(i)->created_timestamp : 0);
      }
      if (const auto* doubles = dynamic_cast<const qvData<CoreDouble>*>(node.get())) {
        auto& chunks = call.samples[path];
        for (const auto& chunk : doubles->chunkList()) {
          chunks.emplace_back();
          for (const CoreDouble& sample : chunk->samples) {
            chunks.back().push_back(sample.timestamp);
          }
        }
      }
    }
    const FakeWriterLog::Failure failure = log_->nextFailure();
    if (failure == FakeWriterLog::Failure::RuntimeError) {
      throw std::runtime_error("disk full");
    }
    namespace fs = boost::filesystem;
    const fs::path folder = fs::path(settings_.folder) / appendSequenceSuffix(settings_.baseName, settings_.sequence);
    fs::create_directories(folder);
    const fs::path file = folder / makeNumberedFileName(settings_.baseName, settings_.chunkOffset + fileIndex_, "txt");
    call.file = file.string();
    std::ofstream stream;
    if (failure != FakeWriterLog::Failure::Open) {
      stream.open(file.string(), settings_.truncate ? std::ios::trunc : std::ios::app);
    }
    if (!stream.is_open()) {
      QV_THROW(QVException("Could not open file '" + file.string() + "' for writing.", QV_ERROR_FILE));
    }
    for (const auto& [path, created] : call.created) {
      stream << path << ' ' << created.size() << '\n';
    }
    stream.flush();
    if (failure == FakeWriterLog::Failure::Write || !stream) {
      QV_THROW(QVException("Could not write file '" + file.string() + "'.", QV_ERROR_FILE));
    }
    bytes_ += static_cast<uint64_t>(stream.tellp());
    ++fileIndex_;
    const uint64_t result = call.result;
    log_->add(std::move(call));
    return result;
  }

  void finishSequence() override { log_->noteFinished(static_cast<uint32_t>(settings_.sequence)); }
  uint64_t bytesWritten() const override { return bytes_; }
  void setSequenceNumber(uint64_t sequence) override {
    if (sequence != settings_.sequence) {
      bytes_ = 0;
      fileIndex_ = 0;
    }
    settings_.sequence = sequence;
  }
  void setFolder(const std::string& folder) override { settings_.folder = folder; }
  void setCsvSeparator(const std::string& separator) override { settings_.csvSeparator = separator; }

 private:
  const uint32_t format_;
  SaveWriterSettings settings_;
  std::shared_ptr<FakeWriterLog> log_;
  uint64_t bytes_ = 0;
  uint64_t fileIndex_ = 0;
};

/// Fake writers for the given formats while the object lives; the previous makers come back.
class InstalledFakeWriters {
 public:
  explicit InstalledFakeWriters(std::vector<SaveFileFormat> formats) : formats_(std::move(formats)) {
    for (SaveFileFormat format : formats_) {
      previous_.push_back(installSaveWriter(format, [log = log_, format](const SaveWriterSettings& settings) {
        return std::make_unique<FakeWriter>(static_cast<uint32_t>(format), settings, log);
      }));
    }
  }
  ~InstalledFakeWriters() {
    for (size_t i = 0; i < formats_.size(); ++i) {
      installSaveWriter(formats_[i], std::move(previous_[i]));
    }
  }
  InstalledFakeWriters(const InstalledFakeWriters&) = delete;
  InstalledFakeWriters& operator=(const InstalledFakeWriters&) = delete;

  FakeWriterLog& log() { return *log_; }

 private:
  std::vector<SaveFileFormat> formats_;
  std::vector<SaveWriterMaker> previous_;
  std::shared_ptr<FakeWriterLog> log_ = std::make_shared<FakeWriterLog>();
};

/// A double node with one chunk per entry: the chunk's header is created at `created`, its
/// samples have the given timestamps.
inline std::shared_ptr<qvData<CoreDouble>> chunkedDoubles(
    const std::vector<std::pair<uint64_t, std::vector<uint64_t>>>& chunks) {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  for (const auto& [created, timestamps] : chunks) {
    node->growBy(1);
    node->lastChunk().header->created_timestamp = created;
    for (uint64_t t : timestamps) {
      node->lastChunk().samples.emplace_back(t, static_cast<double>(t));
    }
  }
  return node;
}

/// Limits a format to integer nodes while it lives, as a format of few node types does; every node
/// is taken again afterwards.
class IntegersOnlyScope {
 public:
  explicit IntegersOnlyScope(SaveFileFormat format) : format_(format) {
    installSaveWriterScope(format_,
                           {[](QvNode& node) { return dynamic_cast<qvData<CoreInteger>*>(&node) != nullptr; },
                            "integers"});
  }
  ~IntegersOnlyScope() { installSaveWriterScope(format_, {}); }
  IntegersOnlyScope(const IntegersOnlyScope&) = delete;
  IntegersOnlyScope& operator=(const IntegersOnlyScope&) = delete;

 private:
  SaveFileFormat format_;
};

}  // namespace quvane::test
