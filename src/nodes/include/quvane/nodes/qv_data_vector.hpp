#pragma once

// Containers of vector values (node value types 67 and 69 to 72). Their `lastSample` is the record in
// which the blocks of the vector in transfer are put together; each completed vector is appended to
// the last chunk and `lastSample` starts afresh. Vectors are never interpolated or averaged: where
// the grid would compute a value, a cell takes a source vector with its own timestamp.

#include <cstdint>
#include <vector>

#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/qv_data.hpp"

namespace quvane {

namespace detail {

[[noreturn]] void throwNoEquisampledVectors();

/// The policy shared by every vector record type. On a grid a cell takes a whole source vector: the
/// earlier neighbour, or the first vector of a window cell; averaged passes keep the first pass's.
template <typename V>
struct VectorSampleTraits : WholeSampleGridRule<V> {
  static uint64_t timestamp(const V& v) noexcept { return v.timestamp(); }
  static void setTimestamp(V& v, uint64_t t) noexcept { v.setTimestamp(t); }
  static V defaultSample() { return V(); }

  /// Vectors come as blocks, never as an array of samples.
  static void decodeEvent(const QVEvent&, std::vector<V>&) { throwNoEquisampledVectors(); }

  static void appendEvent(qvData<V>& node, const QVEvent& event) { node.appendVectorEvent(event); }
  static void appendVectorEvent(qvData<V>& node, const QVEvent& event);
};

}  // namespace detail

template <>
struct SampleTraits<CoreVectorData> : detail::VectorSampleTraits<CoreVectorData> {};
template <>
struct SampleTraits<FenvikWaveformVectorData> : detail::VectorSampleTraits<FenvikWaveformVectorData> {};
template <>
struct SampleTraits<FenvikResultLoggerVectorData> : detail::VectorSampleTraits<FenvikResultLoggerVectorData> {
};
template <>
struct SampleTraits<FenvikScopeVectorData> : detail::VectorSampleTraits<FenvikScopeVectorData> {};
template <>
struct SampleTraits<FenvikDemodulatorVectorData> : detail::VectorSampleTraits<FenvikDemodulatorVectorData> {};

extern template class qvData<CoreVectorData>;
extern template class qvData<FenvikWaveformVectorData>;
extern template class qvData<FenvikResultLoggerVectorData>;
extern template class qvData<FenvikScopeVectorData>;
extern template class qvData<FenvikDemodulatorVectorData>;

}  // namespace quvane
