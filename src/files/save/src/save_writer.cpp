#include "quvane/files_save/save_writer.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

namespace {

constexpr uint32_t kFormatCount = static_cast<uint32_t>(SaveFileFormat::Hdf5) + 1;

struct WriterTable {
  std::shared_mutex mutex;
  std::array<SaveWriterMaker, kFormatCount> makers;
  std::array<SaveWriterScope, kFormatCount> scopes;
};

// Never destroyed: modules may save while static objects are torn down at exit.
WriterTable& writerTable() {
  static WriterTable* const table = new WriterTable;
  return *table;
}

// The table index of a format; an index outside the table is refused.
uint32_t checkedFormat(uint32_t format) {
  if (format >= kFormatCount) {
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

}  // namespace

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
  if (format >= kFormatCount) {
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

void checkSaveWriterTakes(uint32_t format, CoreNodeTree& tree) {
  if (format >= kFormatCount) {
    return;
  }
  SaveWriterScope scope;
  {
    WriterTable& table = writerTable();
    std::shared_lock lock(table.mutex);
    scope = table.scopes[format];
  }
  if (!scope.writes) {
    return;
  }
  constexpr size_t kNamed = 3;
  std::string nodes;
  size_t count = 0;
  for (auto& [path, node] : tree) {
    if (node && scope.writes(*node)) {
      return;
    }
    if (count < kNamed) {
      nodes += (count == 0 ? "" : ", ") + path;
    } else if (count == kNamed) {
      nodes += ", ...";
    }
    ++count;
  }
  QV_THROW(QVAPIException("File format " + saveFileFormatName(format) + " holds only " + scope.holds +
                          ", and these results have none (" + nodes + ")."));
}

std::unique_ptr<SaveWriter> makeSaveWriter(uint32_t format, const SaveWriterSettings& settings) {
  std::unique_ptr<SaveWriter> writer = installedMaker(format)(settings);
  if (!writer) {
    QV_THROW(QVAPIException("The writer of file format " + saveFileFormatName(format) + " could not be made."));
  }
  return writer;
}

}  // namespace quvane
