#pragma once

// The visitor over node containers, with one visit per sample type, and the visitor that treats
// the sample containers alike.

#include <cstdint>
#include <string>

namespace quvane {

class QvNodeNone;
template <typename T>
class qvData;

struct CoreString;
struct CoreInteger;
struct CoreDemodSample;
struct CoreAuxInSample;
struct CoreDioSample;
struct CoreDouble;
struct CoreComplex;
struct CorePwaWave;
struct CoreScopeWave;
struct CoreTreeChange;
struct CoreSweeperWave;
struct CoreSpectrumWave;
struct CoreAdvisorWave;
struct CoreAsyncReply;
class CoreVectorData;
struct CoreImpedanceSample;
struct CoreCounterSample;
struct CoreTriggerSample;
class FenvikWaveformVectorData;
class FenvikResultLoggerVectorData;
class FenvikScopeVectorData;
class FenvikDemodulatorVectorData;

/// Reaches the typed samples of a container: one `visit` per container type, each doing nothing
/// unless overridden, so an implementation handles only the types it cares for.
class CoreNodeVisitor {
 public:
  virtual void visit(QvNodeNone&) {}
  virtual void visit(qvData<CoreString>&) {}
  virtual void visit(qvData<std::string>&) {}
  virtual void visit(qvData<CoreInteger>&) {}
  /// No such container is made anywhere; the operation exists for completeness of the set.
  virtual void visit(qvData<uint64_t>&) {}
  virtual void visit(qvData<CoreDemodSample>&) {}
  virtual void visit(qvData<CoreAuxInSample>&) {}
  virtual void visit(qvData<CoreDioSample>&) {}
  virtual void visit(qvData<CoreDouble>&) {}
  virtual void visit(qvData<CoreComplex>&) {}
  virtual void visit(qvData<CorePwaWave>&) {}
  virtual void visit(qvData<CoreScopeWave>&) {}
  virtual void visit(qvData<CoreTreeChange>&) {}
  virtual void visit(qvData<CoreSweeperWave>&) {}
  virtual void visit(qvData<CoreSpectrumWave>&) {}
  virtual void visit(qvData<CoreAdvisorWave>&) {}
  virtual void visit(qvData<CoreAsyncReply>&) {}
  virtual void visit(qvData<CoreVectorData>&) {}
  virtual void visit(qvData<CoreImpedanceSample>&) {}
  virtual void visit(qvData<CoreCounterSample>&) {}
  virtual void visit(qvData<CoreTriggerSample>&) {}
  virtual void visit(qvData<FenvikWaveformVectorData>&) {}
  virtual void visit(qvData<FenvikResultLoggerVectorData>&) {}
  virtual void visit(qvData<FenvikScopeVectorData>&) {}
  virtual void visit(qvData<FenvikDemodulatorVectorData>&) {}

 protected:
  // Visitors are not destroyed through this interface.
  ~CoreNodeVisitor() = default;
};

/// A visitor that treats the sample containers a file or a grid can hold alike: each of their
/// `visit`s goes to `Derived::visitSamples(qvData<S>&)` (a member template, or its
/// specialisations), the others keep doing nothing. The definitions are in
/// typed_node_visitor_impl.hpp; the derived class's source includes it after `visitSamples` and
/// instantiates `TypedNodeVisitor<Derived>` there, so no other source needs `visitSamples`.
template <typename Derived>
class TypedNodeVisitor : public CoreNodeVisitor {
 public:
  using CoreNodeVisitor::visit;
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

 protected:
  ~TypedNodeVisitor() = default;
};

}  // namespace quvane
