#include "quvane/files_hdf5/hdf5_interface.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "hdf5_fields.hpp"
#include "hdf5_node_visitor.hpp"
#include "quvane/files_hdf5/hdf5_file_creator.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/typed_node_visitor_impl.hpp"

namespace quvane {
namespace fs = boost::filesystem;
namespace {

using KeyMap = HDF5CoreNodeVisitor::KeyMap;

/// Per node, the step of each chunk. Chunks created at one timestamp share a step across nodes;
/// a node's second chunk with the same timestamp gets a step of its own instead of being lost.
/// Keys 0 (continuous nodes, chunks without a creation time) follow all timestamped steps.
KeyMap stepIndices(const KeyMap& keys) {
  using Key = std::pair<uint64_t, uint64_t>;  // timestamp, occurrence within the node
  std::map<std::string, std::vector<Key>> numbered;
  std::vector<Key> distinct;
  for (const auto& [path, list] : keys) {
    std::map<uint64_t, uint64_t> seen;
    auto& out = numbered[path];
    for (uint64_t key : list) {
      out.emplace_back(key, seen[key]++);
      if (key != 0) distinct.push_back(out.back());
    }
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  KeyMap indices;
  for (const auto& [path, list] : numbered) {
    auto& out = indices[path];
    for (const Key& key : list) {
      if (key.first == 0) {
        out.push_back(distinct.size() + key.second);
      } else {
        out.push_back(static_cast<uint64_t>(std::lower_bound(distinct.begin(), distinct.end(), key) - distinct.begin()));
      }
    }
  }
  return indices;
}

bool existsFile(const std::string& path) { return fs::exists(fs::path(path)); }

/// Whether the node's samples become datasets; the others are left out of the file.
class DatasetsProbe final : public TypedNodeVisitor<DatasetsProbe> {
 public:
  bool found = false;

 private:
  friend class TypedNodeVisitor<DatasetsProbe>;
  template <typename S>
  void visitSamples(qvData<S>& node) {
    found = hdf5::writesChunks<S>(node.chunkList());
  }
};

bool writesDatasets(QvNode& node) {
  DatasetsProbe probe;
  node.accept(probe);
  return probe.found;
}

class Hdf5SaveWriter : public SaveWriter {
 public:
  explicit Hdf5SaveWriter(const SaveWriterSettings& s)
      : interface_(s.folder, s.baseName, s.sequence, s.moduleName, s.deviceType, s.chunkOffset, s.advanceAfterStep,
                   s.hdf5FileMode) {}

  uint64_t write(CoreNodeTree& tree, const std::string&) override { return interface_.write(tree); }
  uint64_t bytesWritten() const override { return interface_.bytesWritten(); }
  void setSequenceNumber(uint64_t sequence) override { interface_.sequenceNumber = sequence; }
  void setFolder(const std::string& folder) override { interface_.setDirectory(folder); }

 private:
  HDF5Interface interface_;
};

}  // namespace

template class TypedNodeVisitor<DatasetsProbe>;

HDF5Interface::HDF5Interface(std::string directory, std::string baseName, uint64_t sequenceNumber_,
                             std::string moduleName, DeviceType deviceType, uint64_t groupOffset,
                             bool advanceAfterStep, int32_t fileMode)
    : sequenceNumber(sequenceNumber_),
      directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      creator_(std::make_shared<HDF5FileCreator>(directory_, baseName_, sequenceNumber_, baseName_,
                                                 fileMode != 0 ? groupOffset : 0, advanceAfterStep,
                                                 std::move(moduleName), std::move(deviceType))),
      advanceAfterStep_(advanceAfterStep),
      fileMode_(fileMode),
      groupOffset_(groupOffset) {}

HDF5Interface::~HDF5Interface() = default;

void HDF5Interface::setDirectory(const std::string& directory) {
  directory_ = directory;
  creator_->closeFile();
  creator_->setDirectory(directory);
}

uint64_t HDF5Interface::write(CoreNodeTree& tree) {
  const fs::path folder = fs::path(directory_) / appendSequenceSuffix(baseName_, sequenceNumber);
  boost::system::error_code error;
  if (!fs::exists(folder, error)) {
    fs::create_directories(folder, error);
    if (error) {
      QV_THROW(QVException("Cannot create the folder " + folder.string() + ": " + error.message(), QV_ERROR_FILE));
    }
  }

  KeyMap keys;
  for (auto& [path, node] : tree) {
    HDF5CoreNodeVisitor collector(path);
    node->accept(collector);
    for (auto& [key, list] : collector.chunkKeys()) keys[key] = list;
  }
  const KeyMap indices = stepIndices(keys);
  // Every node counts, so a node without chunks does not hide the nodes after it.
  bool any = false;
  uint64_t lastStep = 0;
  for (const auto& [path, list] : indices) {
    if (list.empty()) continue;
    any = true;
    lastStep = std::max(lastStep, *std::max_element(list.begin(), list.end()));
  }
  if (!any) return 0;

  HDF5FileCreator& creator = *creator_;
  for (uint64_t step = 0; step <= lastStep; ++step) {
    creator.startSequence(sequenceNumber);
    const std::string p = creator.filePath();
    const bool existed = existsFile(p);
    if (existed && fileMode_ == 1) creator.advanceFileIndex();
    creator.numberedGroups = fileMode_ == 0;
    if (existed && fs::file_size(p) > maxFileSize) creator.advanceFileIndex();
    const std::string q = creator.filePath();
    try {
      if (!(existsFile(q) && creator.isOpen())) creator.openFile();
      for (auto& [path, node] : tree) {
        HDF5CoreNodeVisitor visitor(path, creator_, indices, step, step + groupOffset_, step == lastStep);
        node->accept(visitor);
      }
      creator.closeFile();
    } catch (const QVException& e) {
      // The library's messages name the dataset or group; the user looks for the file.
      if (std::string(e.what()).find(q) != std::string::npos) throw;
      QV_THROW(QVException("Writing the HDF5 file " + q + " failed: " + e.what(), e.code()));
    }
    if (advanceAfterStep_ && fileMode_ == 1) creator.advanceFileIndex();
  }
  return lastStep + 1;
}

uint64_t HDF5Interface::bytesWritten() const {
  const fs::path folder = fs::path(directory_) / appendSequenceSuffix(baseName_, sequenceNumber);
  boost::system::error_code error;
  if (!fs::is_directory(folder, error)) return 0;
  uint64_t total = 0;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    if (!fs::is_directory(it->status())) total += fs::file_size(it->path());
  }
  return total;
}

void installHdf5SaveWriter() {
  installSaveWriter(SaveFileFormat::Hdf5,
                    [](const SaveWriterSettings& settings) { return std::make_unique<Hdf5SaveWriter>(settings); });
  // A file of the other results would hold their groups and headers only, and pass for a save.
  installSaveWriterScope(SaveFileFormat::Hdf5,
                         {writesDatasets, "data of known kinds"});
}

}  // namespace quvane
