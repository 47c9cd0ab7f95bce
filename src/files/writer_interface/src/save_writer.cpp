#include "quvane/files_writer_interface/save_writer.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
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

namespace {

struct WriterTable {
  std::shared_mutex mutex;
  std::array<SaveWriterMaker, kSaveFileFormatCount> makers;
  std::array<SaveWriterScope, kSaveFileFormatCount> scopes;
};

// Never destroyed: modules may save while static objects are torn down at exit.
WriterTable& writerTable() {
  static WriterTable* const table = new WriterTable;
  return *table;
}

// The table index of a format; an index outside the table is refused.
uint32_t checkedFormat(uint32_t format) {
  if (format >= kSaveFileFormatCount) {
    QV_THROW(QVAPIException("Invalid file format: " + std::to_string(format) + "."));
  }
  return format;
}

SaveWriterMaker installedMaker(uint32_t format) {
  checkedFormat(format);
  WriterTable& table = writerTable();
  std::shared_lock lock(table.mutex);
  SaveWriterMaker maker = table.makers[format];
  if (!maker) {
    QV_THROW(QVAPIException("File format " + saveFileFormatName(format) + " (" + std::to_string(format) +
                            ") is not available: its writer is not built."));
  }
  return maker;
}

template <typename S>
constexpr const char* kindOf() {
  if constexpr (std::is_same_v<S, CoreString> || std::is_same_v<S, std::string>) return "texts";
  if constexpr (std::is_same_v<S, CoreInteger> || std::is_same_v<S, uint64_t>) return "integers";
  if constexpr (std::is_same_v<S, CoreDemodSample>) return "demodulator samples";
  if constexpr (std::is_same_v<S, CoreAuxInSample>) return "auxiliary-input samples";
  if constexpr (std::is_same_v<S, CoreDioSample>) return "DIO samples";
  if constexpr (std::is_same_v<S, CoreDouble>) return "values";
  if constexpr (std::is_same_v<S, CoreComplex>) return "complex values";
  if constexpr (std::is_same_v<S, CorePwaWave>) return "PWA waves";
  if constexpr (std::is_same_v<S, CoreScopeWave>) return "scope waves";
  if constexpr (std::is_same_v<S, CoreTreeChange>) return "tree changes";
  if constexpr (std::is_same_v<S, CoreSweeperWave>) return "sweeper results";
  if constexpr (std::is_same_v<S, CoreSpectrumWave>) return "spectra";
  if constexpr (std::is_same_v<S, CoreAdvisorWave>) return "advisor waves";
  if constexpr (std::is_same_v<S, CoreAsyncReply>) return "command replies";
  if constexpr (std::is_same_v<S, CoreVectorData>) return "vectors";
  if constexpr (std::is_same_v<S, CoreImpedanceSample>) return "impedance samples";
  if constexpr (std::is_same_v<S, CoreCounterSample>) return "counter samples";
  if constexpr (std::is_same_v<S, CoreTriggerSample>) return "trigger samples";
  return "data";
}

/// What a node holds, in a user's words; "no data" when none of its chunks has a sample.
class NodeKind final : public TypedNodeVisitor<NodeKind> {
 public:
  std::string kind = "no data";

  using TypedNodeVisitor::visit;
  void visit(qvData<FenvikWaveformVectorData>&) override { kind = "sequencer waveforms"; }
  void visit(qvData<FenvikResultLoggerVectorData>&) override { kind = "result logger vectors"; }
  void visit(qvData<FenvikScopeVectorData>&) override { kind = "scope vectors"; }
  void visit(qvData<FenvikDemodulatorVectorData>&) override { kind = "demodulator vectors"; }

 private:
  friend class TypedNodeVisitor<NodeKind>;
  template <typename S>
  void visitSamples(qvData<S>& node) {
    for (const auto& chunk : node.chunkList()) {
      if (!chunk->samples.empty()) {
        kind = kindOf<S>();
        return;
      }
    }
    kind = std::string("no ") + kindOf<S>();
  }
};

std::string describedPath(const std::string& path, QvNode* node) {
  NodeKind kind;
  if (node) node->accept(kind);
  return path + ": " + kind.kind;
}

}  // namespace

template class TypedNodeVisitor<NodeKind>;

std::string saveFileFormatName(uint32_t format) {
  switch (static_cast<SaveFileFormat>(format)) {
    case SaveFileFormat::Mat:
      return "MAT";
    case SaveFileFormat::Csv:
      return "CSV";
    case SaveFileFormat::ZView:
      return "ZView";
    case SaveFileFormat::Sxm:
      return "SXM";
    case SaveFileFormat::Hdf5:
      return "HDF5";
  }
  return std::to_string(format);
}

SaveWriterMaker installSaveWriter(SaveFileFormat format, SaveWriterMaker maker) {
  const uint32_t index = checkedFormat(static_cast<uint32_t>(format));
  WriterTable& table = writerTable();
  std::unique_lock lock(table.mutex);
  return std::exchange(table.makers[index], std::move(maker));
}

bool isSaveWriterInstalled(uint32_t format) {
  if (format >= kSaveFileFormatCount) {
    return false;
  }
  WriterTable& table = writerTable();
  std::shared_lock lock(table.mutex);
  return static_cast<bool>(table.makers[format]);
}

void checkSaveWriterAvailable(uint32_t format) { installedMaker(format); }

void installSaveWriterScope(SaveFileFormat format, SaveWriterScope scope) {
  const uint32_t index = checkedFormat(static_cast<uint32_t>(format));
  WriterTable& table = writerTable();
  std::unique_lock lock(table.mutex);
  table.scopes[index] = std::move(scope);
}

std::string checkSaveWriterTakes(uint32_t format, CoreNodeTree& tree) {
  if (format >= kSaveFileFormatCount) {
    return {};
  }
  SaveWriterScope scope;
  {
    WriterTable& table = writerTable();
    std::shared_lock lock(table.mutex);
    scope = table.scopes[format];
  }
  if (!scope.writes) {
    return {};
  }
  constexpr size_t kNamed = 3;
  std::string nodes;
  std::string leftOut;
  size_t count = 0;
  bool takes = false;
  for (auto& [path, node] : tree) {
    if (node && scope.writes(*node)) {
      takes = true;
      continue;
    }
    const std::string described = describedPath(path, node.get());
    leftOut += (leftOut.empty() ? "" : ", ") + described;
    if (count < kNamed) {
      nodes += (count == 0 ? "" : ", ") + described;
    } else if (count == kNamed) {
      nodes += ", ...";
    }
    ++count;
  }
  if (!takes) {
    QV_THROW(QVAPIException("File format " + saveFileFormatName(format) + " holds only " + scope.holds +
                            ", and these results have none (" + nodes + ")."));
  }
  if (leftOut.empty()) {
    return {};
  }
  return "File format " + saveFileFormatName(format) + " holds only " + scope.holds +
         "; these nodes are left out of the file: " + leftOut + ".";
}

std::unique_ptr<SaveWriter> makeSaveWriter(uint32_t format, const SaveWriterSettings& settings) {
  std::unique_ptr<SaveWriter> writer = installedMaker(format)(settings);
  if (!writer) {
    QV_THROW(QVAPIException("The writer of file format " + saveFileFormatName(format) + " could not be made."));
  }
  return writer;
}

}  // namespace quvane
