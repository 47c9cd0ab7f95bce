#pragma once

#include <memory>
#include <string>

#include "quvane/nodes/core_node_visitor.hpp"

namespace quvane {

class CSVFile;
class QvNode;

/// Turns the chunks of one node into lines of its CSV data file.
class CSVNodeVisitor : TypedNodeVisitor<CSVNodeVisitor> {
 public:
  CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file);
  /// Writes the node; both files are closed afterwards, also on failure. A data file that could
  /// not be written is a QVException.
  void write(QvNode& node);

 private:
  friend class TypedNodeVisitor<CSVNodeVisitor>;
  /// One specialisation per sample type, in the source.
  template <typename S>
  void visitSamples(qvData<S>& node);

  std::string directory_;
  std::shared_ptr<CSVFile> file_;
};

}  // namespace quvane
