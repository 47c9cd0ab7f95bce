#include "quvane/files_csv/csv_interface.hpp"

#include <algorithm>

#include "csv_file.hpp"
#include "csv_node_visitor.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/typed_node_visitor_impl.hpp"

namespace quvane {

CSVInterface::CSVInterface(std::string directory, std::string baseName, uint64_t sequenceNumber, uint64_t chunkOffset,
                           std::string separator, int truncate)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      sequenceNumber_(sequenceNumber),
      chunkOffset_(chunkOffset),
      separator_(std::move(separator)),
      truncate_(truncate) {}

CSVInterface::~CSVInterface() = default;

uint64_t CSVInterface::write(CoreNodeTree& tree, const std::string& localeName) {
  putHeader();
  uint64_t result = 0;
  for (auto& [path, node] : tree) {
    std::shared_ptr<CSVFile>& file = files_[path];
    if (!file) {
      file = std::make_shared<CSVFile>(path, directory_, baseName_, *this);
    }
    file->setSeparator(separator_);
    file->setLocale(localeName);
    file->setTruncate(truncate_ != 0);
    CSVNodeVisitor visitor(directory_, file);
    file->startSequence(sequenceNumber_);
    file->advanceChunkCounter(chunkOffset_);
    if (node) {
      visitor.write(*node);
      result = std::max<uint64_t>(result, node->chunks());
    }
  }
  return result;
}

uint64_t CSVInterface::bytesWritten() const {
  uint64_t total = 0;
  for (const auto& [path, file] : files_) {
    total += file->bytesWritten();
  }
  return total;
}

namespace {

class CsvSaveWriter : public SaveWriter {
 public:
  explicit CsvSaveWriter(const SaveWriterSettings& s)
      : csv_(s.folder, s.baseName, s.sequence, s.chunkOffset, s.csvSeparator, s.truncate ? 1 : 0) {}

  uint64_t write(CoreNodeTree& tree, const std::string& csvLocale) override { return csv_.write(tree, csvLocale); }
  void finishSequence() override { csv_.finishSequence(); }
  uint64_t bytesWritten() const override { return csv_.bytesWritten(); }
  void setSequenceNumber(uint64_t sequence) override { csv_.setSequenceNumber(sequence); }
  void setFolder(const std::string& folder) override { csv_.setDirectory(folder); }
  void setCsvSeparator(const std::string& separator) override { csv_.setSeparator(separator); }

 private:
  CSVInterface csv_;
};

/// Whether the CSV visitor has a layout for the node's samples.
class CsvTakes final : public TypedNodeVisitor<CsvTakes> {
 public:
  static bool of(QvNode& node) {
    CsvTakes probe;
    node.accept(probe);
    return probe.takes_;
  }

 private:
  friend class TypedNodeVisitor<CsvTakes>;
  template <typename S>
  void visitSamples(qvData<S>&) {
    takes_ = true;
  }
  bool takes_ = false;
};

}  // namespace

template class TypedNodeVisitor<CsvTakes>;

std::unique_ptr<SaveWriter> makeCsvSaveWriter(const SaveWriterSettings& settings) {
  return std::make_unique<CsvSaveWriter>(settings);
}

void installCsvSaveWriter() {
  installSaveWriter(SaveFileFormat::Csv, makeCsvSaveWriter);
  // The vectors of the sequencer and its results have no CSV layout: named when left out.
  installSaveWriterScope(SaveFileFormat::Csv, {CsvTakes::of, "data of known kinds"});
}

}  // namespace quvane
