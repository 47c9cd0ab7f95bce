#pragma once

// The module "saveEngine": writes a continuous stream of recorded data. A producer queues chunk
// sets with their cut lists; each run step takes one set, cuts its nodes into segments and writes
// them into the numbered folders stream_000, stream_001, ... in the format the segment asks for.
// Its parameters only report: bytes of the current sequence, queued chunk sets, the folder.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

class SaveWriter;

/// One boundary of a chunk set.
struct ChunkSetCut {
  /// Per device name, the timestamp at which its nodes are cut.
  std::vector<std::pair<std::string, uint64_t>> cutTimestamps;
  /// A segment starts here and is written with `options`; otherwise the open segment ends here.
  bool opensSegment = false;
  /// Read on the last cut only: the segment stays open past the chunk set.
  bool openEnded = false;
  SaveOptions options;
};

class SaveEngine : public BasicCoreModule, public SharedMaker<SaveEngine> {
 public:
  static constexpr const char* kName = "saveEngine";

  ~SaveEngine() override;

  // The producer's side. Every node of the queued sets holds the same number of chunks, and
  // each set comes with one non-empty cut list.
  /// Moves one chunk of every node of `chunkSet` into the queue, with the set's cut list.
  void queueChunkSet(CoreNodeTree& chunkSet, std::vector<ChunkSetCut> cuts);
  /// The node paths to save from the next step on.
  void selectPaths(std::vector<std::string> paths);

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  bool doHasNewResults(uint64_t& lastSeen) override;

 private:
  friend class SharedMaker<SaveEngine>;

  SaveEngine(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
             std::string subFolder);

  /// Takes the next chunk set; the cut list is empty when there is none.
  std::vector<ChunkSetCut> takeChunkSet(bool& statusChanged);
  /// Cuts and writes the work tree; returns the byte count of the last completed write.
  uint64_t writeChunkSet(const std::vector<ChunkSetCut>& cuts, bool pathsChanged);
  uint64_t writeSegment(CoreNodeTree& tree, const SaveOptions& options, bool newSequence);
  void applyOptions(bool newSequence, const SaveOptions& options);
  /// Warns of the nodes the file format leaves out, once for each set of them.
  void warnOfNodesLeftOut(CoreNodeTree& tree);
  bool changeDirectory(const std::string& directory);
  void recycleWorkTree();
  /// The writer of a format this engine writes (MAT, CSV, ZView, HDF5); the error of a format
  /// whose writer is not built.
  SaveWriter& writer(uint32_t format);
  /// A failure of a step: logged and reported to the owner once per result code.
  void reportFailure(const std::exception_ptr& failure, int32_t code);

  CoreNodeTree workTree_;
  CoreNodeTree inputTree_;
  std::deque<std::vector<ChunkSetCut>> cutQueue_;
  CoreNodeTree recycler_;
  std::string streamDirectory_;
  int64_t savedBytes_ = 0;
  int64_t queuedChunks_ = 0;
  std::vector<std::string> pendingPaths_;
  std::vector<std::string> activePaths_;
  /// The selection changed since the last chunk set was written.
  bool pathsChanged_ = false;
  std::mutex inputMutex_;
  uint32_t fileFormat_ = 0;
  /// Indexed by file format; null where the format's writer is not built.
  std::vector<std::unique_ptr<SaveWriter>> writers_;
  /// The CSV writer's separator.
  std::string csvSeparator_;
  bool sequenceEnded_ = false;
  bool hasWritten_ = false;
  std::string lastLeftOut_;
  std::string publishedDirectory_;
  uint64_t idleSteps_ = 0;
  std::set<int32_t> reportedErrorCodes_;
  uint64_t resultCounter_ = 0;
  uint64_t sequenceNumber_ = 0;
  std::shared_ptr<ModuleParamInt> savedBytesParam_;
  std::shared_ptr<ModuleParamInt> queuedChunksParam_;
  std::shared_ptr<ModuleParamInt> fileFormatParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
  threading::ExceptionCarrier& carrier_;
};

}  // namespace quvane
