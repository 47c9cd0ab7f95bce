#include "quvane/module_save/save_engine.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/split_record.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {

namespace fs = boost::filesystem;

namespace {

constexpr const char* kStreamName = "stream";
constexpr uint64_t kIdleStepsBeforeClear = 200;
constexpr ModuleParamLimits<int64_t> kWholeRange{std::numeric_limits<int64_t>::min(),
                                                 std::numeric_limits<int64_t>::max()};

constexpr uint32_t formatIndex(SaveFileFormat format) { return static_cast<uint32_t>(format); }

// The engine's segments are written in every format but SXM, whose segments write nothing.
constexpr bool streams(SaveFileFormat format) { return format != SaveFileFormat::Sxm; }

// Calls `apply` with each writer that takes the engine's sequence number and folder: the ZView
// writer keeps its own.
template <typename F>
void forEachSequencedWriter(const std::vector<std::unique_ptr<SaveWriter>>& writers, F&& apply) {
  for (uint32_t index = 0; index < writers.size(); ++index) {
    const auto format = static_cast<SaveFileFormat>(index);
    if (streams(format) && format != SaveFileFormat::ZView && writers[index]) apply(*writers[index]);
  }
}

std::string joinPath(const std::string& directory, const std::string& subFolder) {
  return (fs::path(directory) / subFolder).string();
}

std::vector<SplitRecord> splitRecordsOf(const std::vector<ChunkSetCut>& cuts) {
  std::vector<SplitRecord> records;
  records.reserve(cuts.size());
  for (const ChunkSetCut& cut : cuts) {
    records.push_back(SplitRecord{cut.cutTimestamps, cut.opensSegment, cut.openEnded});
  }
  return records;
}

}  // namespace

SaveEngine::SaveEngine(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                       std::string subFolder)
    : BasicCoreModule(kName, carrier, session, saveDirectory, std::move(subFolder)),
      streamDirectory_(joinPath(this->saveDirectory(), saveText())),
      writers_(kSaveFileFormatCount),
      publishedDirectory_(streamDirectory_),
      carrier_(carrier) {
  // The writers live as long as the engine and move from sequence to sequence; formats whose
  // writer is not built stay empty and are refused when a segment asks for them.
  SaveWriterSettings settings;
  settings.folder = streamDirectory_;
  settings.baseName = kStreamName;
  settings.truncate = false;
  for (uint32_t format = 0; format < kSaveFileFormatCount; ++format) {
    if (streams(static_cast<SaveFileFormat>(format)) && isSaveWriterInstalled(format)) {
      writers_[format] = makeSaveWriter(format, settings);
    }
  }
  const ModuleParamFactory factory = paramFactory();
  factory.makeInt(savedBytesParam_, "savedbytes", 0, ModuleParam::kReadOnly, kWholeRange);
  factory.makeInt(queuedChunksParam_, "queuedchunks", 0, ModuleParam::kReadOnly, kWholeRange);
  factory.makeInt(fileFormatParam_, "fileformat", 0, ModuleParam::kReadOnly, kWholeRange);
  factory.makeString(directoryParam_, "directory", streamDirectory_, ModuleParam::kReadOnly);
}

SaveEngine::~SaveEngine() = default;

void SaveEngine::queueChunkSet(CoreNodeTree& chunkSet, std::vector<ChunkSetCut> cuts) {
  std::lock_guard lock(inputMutex_);
  chunkSet.transfer(inputTree_, 1);
  cutQueue_.push_back(std::move(cuts));
}

void SaveEngine::selectPaths(std::vector<std::string> paths) {
  std::lock_guard lock(inputMutex_);
  pendingPaths_ = std::move(paths);
}

void SaveEngine::onStart() { setPriority(1); }

bool SaveEngine::doHasNewResults(uint64_t& lastSeen) { return hasNewResults(lastSeen, resultCounter_); }

void SaveEngine::run() {
  processPendingRequests();
  {
    std::lock_guard lock(inputMutex_);
    if (!pendingPaths_.empty()) {
      // Kept until a chunk set is written: a selection that arrives in an idle step still starts
      // the next segment in a new sequence.
      pathsChanged_ = pathsChanged_ || (!activePaths_.empty() && activePaths_ != pendingPaths_);
      activePaths_ = std::move(pendingPaths_);
      pendingPaths_.clear();
    }
  }
  bool statusChanged = false;
  const std::vector<ChunkSetCut> cuts = takeChunkSet(statusChanged);
  if (cuts.empty()) {
    sleepMs(10);
    if (idleSteps_ <= kIdleStepsBeforeClear) {
      ++idleSteps_;
    }
    return;
  }
  const uint64_t bytes = writeChunkSet(cuts, std::exchange(pathsChanged_, false));
  idleSteps_ = 0;

  const std::string folder = joinPath(streamDirectory_, appendSequenceSuffix(kStreamName, sequenceNumber_));
  if (folder != publishedDirectory_ && cuts.back().opensSegment) {
    publishedDirectory_ = folder;
    directoryParam_->setString(folder);
    statusChanged = true;
  }
  if (static_cast<int64_t>(bytes) != savedBytes_) {
    savedBytes_ = static_cast<int64_t>(bytes);
    savedBytesParam_->setInt(savedBytes_);
    ++resultCounter_;
  } else if (statusChanged) {
    ++resultCounter_;
  }
  sleepMs(1);
}

std::vector<ChunkSetCut> SaveEngine::takeChunkSet(bool& statusChanged) {
  std::vector<ChunkSetCut> cuts;
  std::lock_guard lock(inputMutex_);
  if (inputTree_.chunkCount() != 0 && !cutQueue_.empty()) {
    if (workTree_.chunkCount() != 0 && recycler_.chunkCount() <= 1) {
      recycleWorkTree();
    } else {
      workTree_.clear();
    }
    inputTree_.transfer(workTree_, 1);
    cuts = std::move(cutQueue_.front());
    cutQueue_.pop_front();
  }
  if (idleSteps_ == kIdleStepsBeforeClear) {
    QV_LOG(debug) << "SaveEngine: Long idle time -> recycler clear.";
    recycler_.clear();
    workTree_.clear();
  }
  const auto queued = static_cast<int64_t>(inputTree_.chunkCount() + workTree_.chunkCount());
  if (queued != queuedChunks_) {
    queuedChunks_ = queued;
    queuedChunksParam_->setInt(queued);
    statusChanged = true;
  }
  return cuts;
}

uint64_t SaveEngine::writeChunkSet(const std::vector<ChunkSetCut>& cuts, bool pathsChanged) {
  std::vector<const SaveOptions*> items{&cuts.front().options};
  for (size_t i = 1; i < cuts.size(); ++i) {
    if (cuts[i].opensSegment) {
      items.push_back(&cuts[i].options);
    }
  }
  const ChunkSetCut& last = cuts.back();
  uint64_t bytes = 0;
  try {
    if (last.opensSegment && last.openEnded) {
      CoreNodeTree tree;
      for (const std::string& path : activePaths_) {
        if (auto found = workTree_.find(path); found != workTree_.end()) {
          tree.emplace(path, found->second);
        }
      }
      bytes = writeSegment(tree, *items.back(), pathsChanged);
      sequenceEnded_ = false;
      hasWritten_ = true;
      return bytes;
    }
    const std::vector<SplitRecord> records = splitRecordsOf(cuts);
    std::vector<CoreNodeTree> trees;
    for (auto& [path, node] : workTree_) {
      if (!node || std::find(activePaths_.begin(), activePaths_.end(), path) == activePaths_.end()) {
        continue;
      }
      std::vector<std::shared_ptr<QvNode>> pieces;
      node->split(pieces, records, extractDeviceFromPath(path));
      if (pieces.size() > trees.size()) {
        trees.resize(pieces.size());
      }
      for (size_t k = 0; k < pieces.size(); ++k) {
        trees[k].emplace(path, std::move(pieces[k]));
      }
    }
    if (trees.size() > items.size()) {
      QV_THROW(QVAPIException("A chunk set was cut into " + std::to_string(trees.size()) + " segments but has " +
                              std::to_string(items.size()) + " segment options."));
    }
    const bool endsSequence = !last.openEnded && !last.opensSegment;
    for (size_t k = 0; k < trees.size(); ++k) {
      bytes = writeSegment(trees[k], *items[k], k == 0 && pathsChanged);
      hasWritten_ = true;
      const bool ends = items.size() > 1 || endsSequence;
      if (fileFormat_ == formatIndex(SaveFileFormat::Csv) && ends) {
        writer(fileFormat_).finishSequence();
      }
      sequenceEnded_ = ends;
    }
  } catch (const QVException& e) {
    reportFailure(std::current_exception(), e.code());
  }
  return bytes;
}

uint64_t SaveEngine::writeSegment(CoreNodeTree& tree, const SaveOptions& options, bool newSequence) {
  if (fileFormat_ == formatIndex(SaveFileFormat::Csv) && newSequence) {
    writer(fileFormat_).finishSequence();
  }
  applyOptions(newSequence, options);
  warnOfNodesLeftOut(tree);
  switch (static_cast<SaveFileFormat>(fileFormat_)) {
    case SaveFileFormat::Mat:
    case SaveFileFormat::Csv:
    case SaveFileFormat::ZView:
    case SaveFileFormat::Hdf5: {
      SaveWriter& target = writer(fileFormat_);
      target.write(tree, options.csvLocale);
      return target.bytesWritten();
    }
    case SaveFileFormat::Sxm:
      break;
  }
  return 0;
}

void SaveEngine::warnOfNodesLeftOut(CoreNodeTree& tree) {
  // Once for each set of nodes left out: a continuous save would repeat it for every segment.
  std::string leftOut = checkSaveWriterTakes(fileFormat_, tree);
  if (leftOut == lastLeftOut_) return;
  if (!leftOut.empty()) {
    QV_LOG(warning) << leftOut;
  }
  lastLeftOut_ = std::move(leftOut);
}

void SaveEngine::applyOptions(bool newSequence, const SaveOptions& options) {
  const uint32_t oldFormat = fileFormat_;
  fileFormat_ = options.fileFormat;
  const bool separatorChanged = !csvSeparator_.empty() && csvSeparator_ != options.csvSeparator;
  csvSeparator_ = options.csvSeparator;
  if (SaveWriter* csv = writers_[formatIndex(SaveFileFormat::Csv)].get()) {
    csv->setCsvSeparator(csvSeparator_);
  }
  const bool directoryChanged = changeDirectory(options.directory);
  if (hasWritten_ && (oldFormat != fileFormat_ || separatorChanged || directoryChanged || newSequence ||
                      sequenceEnded_)) {
    ++sequenceNumber_;
  }
  forEachSequencedWriter(writers_, [&](SaveWriter& target) { target.setSequenceNumber(sequenceNumber_); });
}

bool SaveEngine::changeDirectory(const std::string& directory) {
  std::string& saveDirectory = mutableSaveDirectory();
  bool changed = false;
  if (directory != saveDirectory) {
    saveDirectory = directory;
    streamDirectory_ = joinPath(saveDirectory, saveText());
    forEachSequencedWriter(writers_, [&](SaveWriter& target) { target.setFolder(streamDirectory_); });
    changed = true;
  }
  boost::system::error_code error;
  if (!fs::exists(streamDirectory_, error) || error) {
    streamDirectory_ = joinPath(saveDirectory, saveText());
    makeDirectories(streamDirectory_);
  }
  return changed;
}

void SaveEngine::recycleWorkTree() {
  auto kept = recycler_.begin();
  for (auto& [path, node] : workTree_) {
    while (kept != recycler_.end() && kept->first < path) {
      if (!kept->second || kept->second->empty()) {
        kept = recycler_.erase(kept);
      } else {
        kept->second->growBy(1);
        ++kept;
      }
    }
    std::shared_ptr<QvNode>* target = nullptr;
    if (kept != recycler_.end() && kept->first == path) {
      target = &kept->second;
      ++kept;
    } else {
      target = &recycler_.emplace_hint(kept, path, node->makeEmptyCopy())->second;
    }
    if (node->chunks() > 0) {
      node->transferAndClear(*target, 1);
    }
  }
}

SaveWriter& SaveEngine::writer(uint32_t format) {
  if (format < writers_.size() && writers_[format]) {
    return *writers_[format];
  }
  checkSaveWriterAvailable(format);
  // Installed after the engine was made: its writers were fixed at construction.
  QV_THROW(QVAPIException("File format " + saveFileFormatName(format) + " (" + std::to_string(format) +
                          ") is not available to the save engine."));
}

void SaveEngine::reportFailure(const std::exception_ptr& failure, int32_t code) {
  if (!reportedErrorCodes_.insert(code).second) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const QVException& e) {
    QV_LOG(error) << formatExceptionDiagnostics(e);
  }
  // The owner hears of each kind of failure once, like the log, so that a stream failing at every
  // step does not bury the owner's next calls under the same error.
  carrier_.handle(failure);
}

}  // namespace quvane
