#pragma once

// Demodulator samples split into one column per field, the copy at the heart of converting a poll
// of them: compiled once, outside the layout's templates, so that it can move whole blocks of
// records with vector instructions.

#include <cstddef>
#include <cstdint>

#include "quvane/files_mat_layout/array_builder.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane::mat_layout {

/// Where each field of sample k goes: element k of each column.
struct DemodColumns {
  u64* timestamp;
  double* x;
  double* y;
  double* frequency;
  double* phase;
  uint32_t* bits;
  uint32_t* trigger;
  double* auxin0;
  double* auxin1;

  /// Element i of each column takes its field of `v`.
  void put(size_t i, const CoreDemodSample& v) const noexcept {
    timestamp[i] = v.timestamp;
    x[i] = v.x;
    y[i] = v.y;
    frequency[i] = v.frequency;
    phase[i] = v.phase;
    bits[i] = v.bits;
    trigger[i] = v.trigger;
    auxin0[i] = v.auxin0;
    auxin1[i] = v.auxin1;
  }
};

/// Writes field f of samples[k] to column f, element k, for k below n; every bit as the sample
/// holds it (NaN payloads too). The stores go through the cache: stores past it into nine columns
/// at once leave every line part-written, and ran up to six times slower.
void splitDemodSamples(const CoreDemodSample* samples, size_t n, const DemodColumns& out) noexcept;

}  // namespace quvane::mat_layout
