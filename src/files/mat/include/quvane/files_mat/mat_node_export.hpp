#pragma once

// Node data as MAT elements: the layout that the MATLAB front end shows for a polled node
// (quvane/files_mat_layout/node_layout.hpp), built as elements of a MAT file, so that a saved tree
// loads in MATLAB or Octave as the same tree polled, apart from where the rules of a file
// differ (mat_layout::Rules): no data, an unchunked node's last value, grids and empty chunks,
// which types carry a header, texts, short vectors, the classes of integers, reply fields and
// scope samples, the fields a file leaves out or names apart, values that cannot be converted.

#include <memory>

namespace quvane {

class MATBase;
class QvNode;

/// The element of one node's data, named "" (a struct field takes its field's name). Its sample
/// arrays read the node's samples when the element is written: write it before the node changes.
std::shared_ptr<MATBase> nodeToMAT(QvNode& node);

/// The node converter of the MAT writer, as a visitor: the node accepts it and `result` holds
/// the node's element.
class MATVisitor final {
 public:
  explicit MATVisitor(QvNode& node) : result(nodeToMAT(node)) {}

  std::shared_ptr<MATBase> result;
};

}  // namespace quvane
