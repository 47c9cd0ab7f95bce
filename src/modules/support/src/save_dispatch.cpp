#include "quvane/module_support/save_dispatch.hpp"

#include <string>
#include <utility>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

namespace fs = boost::filesystem;

namespace {

/// The text with the folder `from` (a path of it, or itself in quotes) named `to`.
std::string renamedFolder(std::string text, const std::string& from, const std::string& to) {
  for (const char end : {'/', '\''}) {
    for (size_t at = text.find(from + end); at != std::string::npos; at = text.find(from + end, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// One tree per chunk position: part k holds the k-th chunk of every node that has one. Each
// part carries the header of the chunk whose samples it holds. The nodes of `tree` are emptied.
std::vector<CoreNodeTree> splitByChunk(CoreNodeTree& tree) {
  std::vector<CoreNodeTree> parts;
  for (auto& [path, node] : tree) {
    for (size_t k = 0; node && !node->empty(); ++k) {
      if (parts.size() == k) {
        parts.emplace_back();
      }
      std::shared_ptr<QvNode> copy = node->makeEmptyCopy();
      copy->growBy(1);
      const size_t before = node->chunks();
      node->moveFirstChunkData(copy);
      if (node->chunks() == before) {
        break;  // a container that cannot hand its chunk over would never empty
      }
      parts[k].emplace(path, std::move(copy));
    }
  }
  return parts;
}

}  // namespace

SaveInterface::SaveInterface(std::string subFolder) : subFolder_(std::move(subFolder)) {}

std::exception_ptr SaveInterface::save(CoreNodeTree& tree, const std::string& directory,
                                       const std::string& fileName, const SaveOptions& options,
                                       const std::string& moduleName, const DeviceType& deviceType) {
  incompleteFolder_.clear();
  if (directory != directory_) {
    makeDirectories(directory);
    directory_ = directory;
  }
  if (tree.empty()) {
    return nullptr;
  }
  try {
    write(tree, fileName, options, moduleName, deviceType);
    return nullptr;
  } catch (const QVException&) {
    QV_LOG(error) << "Error: " << boost::current_exception_diagnostic_information();
    return std::current_exception();
  }
}

void SaveInterface::write(CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                          const std::string& moduleName, const DeviceType& deviceType) {
  // Refused before a sequence folder is taken, so that a save that cannot be written leaves no
  // empty folder behind.
  checkSaveWriterAvailable(options.fileFormat);
  if (const std::string leftOut = checkSaveWriterTakes(options.fileFormat, tree); !leftOut.empty()) {
    QV_LOG(warning) << leftOut;
  }

  const bool automatic = isAutomaticSave(options.mode);
  const bool continues = options.mode == static_cast<int32_t>(SaveMode::AutoSaveNew);
  SaveWriterSettings settings;
  settings.folder = (fs::path(directory_) / subFolder_).string();
  // The naming functions decode and sanitise the name once, when they make a folder or file
  // name of it; decoding it here as well would decode twice.
  settings.baseName = fileName;
  if (automatic) {
    settings.baseName += "_autosave";
    if (!continues) {
      autoSaveSequenceNumber_ = createSequenceFolder(settings.folder, settings.baseName);
    }
    settings.sequence = autoSaveSequenceNumber_;
  } else {
    sequenceNumber_ = createSequenceFolder(settings.folder, settings.baseName);
    settings.sequence = sequenceNumber_;
  }
  if (!continues) {
    chunkOffset_ = 0;
  }
  settings.csvSeparator = options.csvSeparator;
  // ZView files are written anew by a manual save and appended to by automatic ones; CSV files
  // are always made with the flag clear.
  if (options.fileFormat == static_cast<uint32_t>(SaveFileFormat::ZView)) {
    settings.truncate = !automatic;
  } else if (options.fileFormat == static_cast<uint32_t>(SaveFileFormat::Csv)) {
    settings.truncate = false;
  }
  settings.moduleName = moduleName;
  settings.deviceType = deviceType;
  settings.advanceAfterStep = automatic;
  settings.hdf5FileMode = options.hdf5FileMode;

  const fs::path sequenceFolder = fs::path(settings.folder) / appendSequenceSuffix(settings.baseName, settings.sequence);
  try {
    writeSequence(tree, options, settings);
  } catch (const QVException& e) {
    markIncomplete(sequenceFolder);
    // The error names the files where they are now.
    if (incompleteFolder_.empty()) throw;
    QV_THROW(QVException(renamedFolder(e.what(), sequenceFolder.string(), incompleteFolder_), e.code()));
  } catch (...) {
    markIncomplete(sequenceFolder);
    throw;
  }
}

void SaveInterface::markIncomplete(const fs::path& sequenceFolder) {
  // The files written so far are part of a result at best: they must not pass for one.
  incompleteFolder_ = markSequenceIncomplete(sequenceFolder).string();
  if (!incompleteFolder_.empty()) {
    QV_LOG(warning) << "The files of the failed save were kept in '" << incompleteFolder_ << "'.";
  }
}

void SaveInterface::writeSequence(CoreNodeTree& tree, const SaveOptions& options, SaveWriterSettings& settings) {
  if (isAutomaticSave(options.mode) && options.fileFormat == static_cast<uint32_t>(SaveFileFormat::Mat)) {
    for (CoreNodeTree& part : splitByChunk(tree)) {
      settings.chunkOffset = chunkOffset_;
      chunkOffset_ += makeSaveWriter(options.fileFormat, settings)->write(part, options.csvLocale);
    }
    return;
  }
  settings.chunkOffset = chunkOffset_;
  std::unique_ptr<SaveWriter> writer = makeSaveWriter(options.fileFormat, settings);
  chunkOffset_ += writer->write(tree, options.csvLocale);
  if (options.fileFormat == static_cast<uint32_t>(SaveFileFormat::Csv)) {
    writer->finishSequence();
  }
}

}  // namespace quvane
