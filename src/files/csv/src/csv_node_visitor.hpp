#pragma once

#include <memory>
#include <string>

#include "quvane/nodes/core_node_visitor.hpp"

namespace quvane {

class CSVFile;
class QvNode;

/// Turns the chunks of one node into lines of its CSV data file.
class CSVNodeVisitor : CoreNodeVisitor {
 public:
  CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file);
  /// Writes the node; both files are closed afterwards, also on failure. A data file that could
  /// not be written is a QVException.
  void write(QvNode& node);

 private:
  void visit(qvData<CoreString>& node) override;
  void visit(qvData<std::string>& node) override;
  void visit(qvData<CoreInteger>& node) override;
  void visit(qvData<CoreDemodSample>& node) override;
  void visit(qvData<CoreAuxInSample>& node) override;
  void visit(qvData<CoreDioSample>& node) override;
  void visit(qvData<CoreDouble>& node) override;
  void visit(qvData<CoreComplex>& node) override;
  void visit(qvData<CorePwaWave>& node) override;
  void visit(qvData<CoreScopeWave>& node) override;
  void visit(qvData<CoreTreeChange>& node) override;
  void visit(qvData<CoreSweeperWave>& node) override;
  void visit(qvData<CoreSpectrumWave>& node) override;
  void visit(qvData<CoreAdvisorWave>& node) override;
  void visit(qvData<CoreAsyncReply>& node) override;
  void visit(qvData<CoreVectorData>& node) override;
  void visit(qvData<CoreImpedanceSample>& node) override;
  void visit(qvData<CoreCounterSample>& node) override;
  void visit(qvData<CoreTriggerSample>& node) override;

  std::string directory_;
  std::shared_ptr<CSVFile> file_;
};

}  // namespace quvane
