#pragma once

// The MAT writer of the save road: a whole node tree as one Level 5 MAT file in a numbered folder
// of a numbered save sequence. Node paths become nested struct fields through the field tree of
// the front end; each leaf becomes the element that the node converter builds from its node.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace quvane {

class MATBase;
class QvNode;
class CoreNodeTree;
template <typename Node>
class MATTree;

/// The text at the start of every file header (38 characters).
extern const char* const matFileHeaderText;

/// Builds the element of one node's data; an empty result stands for "nothing to convert" and
/// is written as the empty placeholder, a 0 x 0 uint8 array.
using MATNodeConverter = std::function<std::shared_ptr<MATBase>(QvNode& node)>;

/// The 128-byte file header: the text, spaces, version 0x0100 and the endian indicator "IM".
void writeMATHeader(std::ostream& stream);

/// The element of one field-tree node through the front end's tree layout: a 1 x n struct with one
/// field per branch, or the converter's element of a leaf; unset slots and leaves without data
/// are empty placeholders.
std::shared_ptr<MATBase> branchToElement(const MATTree<QvNode>& node, const MATNodeConverter& converter);
/// Empties the name of every element deeper than the top-level variables (root at depth 0).
void clearNestedNames(MATBase& element, int depth);
/// Sets every tag's byte count from its children and data. QVException when a count exceeds the
/// format's 32 bits: such an element cannot be written.
void updateSizes(MATBase& element);

class MATInterface {
 public:
  MATInterface(std::string directory, std::string baseName, uint64_t sequenceNumber, uint64_t fileIndex,
               MATNodeConverter converter = {});

  /// Writes one file, the next of the sequence, and returns 1. The tree is converted before the
  /// file is opened, so a failed conversion leaves no file; a folder, open or write that fails is
  /// a QVIOException and the file's number is not used.
  uint64_t write(const CoreNodeTree& tree);
  /// A new sequence starts counting files and bytes from 0.
  void setSequenceNumber(uint64_t sequenceNumber);
  void setDirectory(std::string directory) { directory_ = std::move(directory); }

  std::shared_ptr<MATBase> buildElementTree(const CoreNodeTree& tree) const;
  /// The file the next write creates.
  std::string nextFilePath() const;

  uint64_t sequenceNumber() const noexcept { return sequenceNumber_; }
  uint64_t fileIndex() const noexcept { return fileIndex_; }
  /// Bytes written in the current sequence, as of the last write.
  uint64_t bytesWritten() const noexcept { return bytesWritten_; }

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t sequenceNumber_;
  uint64_t fileIndex_;
  uint64_t totalBytes_ = 0;
  uint64_t bytesWritten_ = 0;
  MATNodeConverter converter_;
};

/// Installs the MAT writer on the save road (format MAT), converting nodes with `converter`.
void installMatSaveWriter(MATNodeConverter converter);

}  // namespace quvane
