#include "quvane/files_zview/zview_interface.hpp"

#include <algorithm>

#include "quvane/foundation/scope_guard.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "zview_file.hpp"

namespace quvane {

namespace {

/// Writes the sweeper or impedance chunks of one node into its file; other types do nothing.
class WriteNodeToZView : CoreNodeVisitor {
 public:
  WriteNodeToZView(std::string directory, std::shared_ptr<ZViewFile> file)
      : directory_(std::move(directory)), file_(std::move(file)) {}

  void write(QvNode& node) {
    file_->setTimeBase(node.timeBase());
    file_->setDirectory(directory_);
    ScopeGuard closeFile([this] { file_->close(); });
    node.accept(*this);
  }

 private:
  void visit(qvData<CoreSweeperWave>& node) override {
    writeChunks(node, [this](const auto& header, CoreSweeperWave& wave) { file_->writeSweeperWave(header, wave); });
  }
  void visit(qvData<CoreImpedanceSample>& node) override {
    writeChunks(node, [this](const auto& header, CoreImpedanceSample& sample) {
      file_->writeImpedanceSample(header, sample);
    });
  }

  template <typename T, typename Write>
  void writeChunks(qvData<T>& node, Write&& write) {
    file_->setTimeBase(node.timeBase());
    file_->createDirectory();
    for (const auto& chunk : node.chunkList()) {
      if (chunk->samples.empty()) {
        continue;
      }
      file_->openText();
      for (T& sample : chunk->samples) {
        write(chunk->header, sample);
        file_->checkWritten();
      }
    }
  }

  std::string directory_;
  std::shared_ptr<ZViewFile> file_;
};

/// Whether a node holds what ZView files take: a sweeper wave or an impedance sample.
class ZViewContent : CoreNodeVisitor {
 public:
  static bool of(QvNode& node) {
    ZViewContent content;
    node.accept(content);
    return content.found_;
  }

 private:
  void visit(qvData<CoreSweeperWave>& node) override { found_ = !node.allChunksEmpty(); }
  void visit(qvData<CoreImpedanceSample>& node) override { found_ = !node.allChunksEmpty(); }

  bool found_ = false;
};

}  // namespace

ZViewInterface::ZViewInterface(std::string directory, std::string baseName, uint64_t sequence, bool overwrite)
    : directory_(std::move(directory)), baseName_(std::move(baseName)), sequence_(sequence), overwrite_(overwrite) {}

ZViewInterface::~ZViewInterface() = default;

uint64_t ZViewInterface::write(CoreNodeTree& tree) {
  uint64_t result = 0;
  for (auto& [path, node] : tree) {
    std::shared_ptr<ZViewFile>& file = files_[path];
    if (!file) {
      std::string name = path;
      for (uint64_t n = 1; !fileNames_.insert(makePathFileName(name)).second; ++n) {
        name = path + "_" + std::to_string(n);
      }
      file = std::make_shared<ZViewFile>(name, directory_, baseName_);
      file->setTruncate(overwrite_);
      file->setMaxBytesPerFile(maxBytesPerFile_);
    }
    file->startSequence(sequence_);
    if (node) {
      WriteNodeToZView(directory_, file).write(*node);
      result = std::max<uint64_t>(result, node->chunks());
    }
  }
  return result;
}

uint64_t ZViewInterface::bytesWritten() const {
  uint64_t total = 0;
  for (const auto& [path, file] : files_) {
    total += file->bytesWritten();
  }
  return total;
}

namespace {

class ZViewSaveWriter : public SaveWriter {
 public:
  explicit ZViewSaveWriter(const SaveWriterSettings& s) : zview_(s.folder, s.baseName, s.sequence, s.truncate) {}

  uint64_t write(CoreNodeTree& tree, const std::string&) override { return zview_.write(tree); }
  uint64_t bytesWritten() const override { return zview_.bytesWritten(); }
  void setSequenceNumber(uint64_t sequence) override { zview_.setSequence(sequence); }
  void setFolder(const std::string& folder) override { zview_.setDirectory(folder); }

 private:
  ZViewInterface zview_;
};

}  // namespace

std::unique_ptr<SaveWriter> makeZViewSaveWriter(const SaveWriterSettings& settings) {
  return std::make_unique<ZViewSaveWriter>(settings);
}

void installZViewSaveWriter() {
  installSaveWriter(SaveFileFormat::ZView, makeZViewSaveWriter);
  installSaveWriterScope(SaveFileFormat::ZView, {ZViewContent::of, "sweeper results and impedance samples"});
}

}  // namespace quvane
