#pragma once

// The visits of `TypedNodeVisitor`, for the one source of each derived class that instantiates it.

#include "quvane/nodes/core_node_visitor.hpp"

namespace quvane {

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreString>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<std::string>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreInteger>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreDemodSample>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreAuxInSample>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreDioSample>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreDouble>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreComplex>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CorePwaWave>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreScopeWave>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreTreeChange>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreSweeperWave>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreSpectrumWave>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreAdvisorWave>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreAsyncReply>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreVectorData>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreImpedanceSample>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreCounterSample>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

template <typename Derived>
void TypedNodeVisitor<Derived>::visit(qvData<CoreTriggerSample>& node) {
  static_cast<Derived&>(*this).visitSamples(node);
}

}  // namespace quvane
