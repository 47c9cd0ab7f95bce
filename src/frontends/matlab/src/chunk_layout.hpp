#pragma once

// What every per-chunk conversion shares: the chunk's shape and leading fields, the header and
// time structs, the fill of R x C arrays and the node rule that picks the chunks to convert.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "quvane/matlab/mx_arrays.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/qv_data.hpp"

namespace quvane::detail {

MxArrayPtr headerStruct(const ChunkHeader& header);
MxArrayPtr timeStruct(const ContinuousTime& record);
MxArrayPtr emptyDouble();
MxArrayPtr emptyOf(mxClassID classId, mxComplexity complexity = mxREAL);

/// The shape R x C of a chunk's arrays and its leading fields ("header" when the header is
/// valid). A chunk whose sample count differs from R x C is clipped to R x C, and the cells
/// without a sample are padded (NaN for floating-point classes, 0 otherwise).
struct ChunkStructLayout {
  size_t rows = 1;
  size_t columns = 0;
  const ChunkHeader* header = nullptr;

  ChunkStructLayout(const ChunkHeader* chunkHeader, size_t sampleCount);

  size_t cells() const noexcept { return rows * columns; }
  /// "header" when the header is valid, else nothing.
  std::vector<const char*> leadingNames() const;
  /// Sets the leading fields of element `index`; each element gets its own header struct.
  void setLeading(mxArray* structArray, size_t index) const;
};

/// A 1 x 1 struct of the chunk's leading fields followed by the given ones.
template <size_t N>
MxArrayPtr chunkStruct(const ChunkStructLayout& layout, NamedField (&&fields)[N]) {
  MxArrayPtr result = createStruct(layout.leadingNames(), std::span<NamedField>(fields, N));
  layout.setLeading(result.get(), 0);
  return result;
}

/// An R x C struct array of the chunk's records, each element with the leading fields first.
template <typename R, size_t N>
MxArrayPtr chunkRecords(const ChunkStructLayout& layout, size_t rows, size_t columns, const std::vector<R>& records,
                        const RecordField<R> (&fields)[N]) {
  return recordStructs(rows, columns, std::span<const R>(records), fields, layout.leadingNames(),
                       [&](mxArray* array, size_t k) { layout.setLeading(array, k); });
}

/// Where sample k goes in an R x C array: column-major (linear) or row by row.
struct Fill {
  size_t rows;
  size_t columns;
  bool rowMajor;

  size_t index(size_t k) const noexcept { return rowMajor ? (k % columns) * rows + k / columns : k; }
  size_t cells() const noexcept { return rows * columns; }
};

/// An R x C array of class `classId` whose cell of sample k holds get(sample k), for the samples
/// that fit; the other cells hold `pad`.
template <typename Out, typename T, typename Get>
MxArrayPtr sampleArray(const std::vector<T>& samples, const Fill& fill, mxClassID classId, Get get,
                       Out pad = Out{}) {
  MxArrayPtr array = createUninitNumeric(fill.rows, fill.columns, classId);
  Out* out = dataOf<Out>(array.get());
  const size_t cells = fill.cells();
  const size_t n = std::min(samples.size(), cells);
  for (size_t k = 0; k < n; ++k) {
    out[fill.index(k)] = static_cast<Out>(get(samples[k]));
  }
  for (size_t k = n; k < cells; ++k) {
    out[fill.index(k)] = pad;
  }
  return array;
}

template <typename T, typename Get>
MxArrayPtr sampleDoubles(const std::vector<T>& samples, const Fill& fill, Get get) {
  return sampleArray<double>(samples, fill, mxDOUBLE_CLASS, get, std::numeric_limits<double>::quiet_NaN());
}

/// The same for a complex double field; get returns std::complex<double>.
template <typename T, typename Get>
MxArrayPtr sampleComplex(const std::vector<T>& samples, const Fill& fill, Get get) {
  MxArrayPtr array = createNumeric(fill.rows, fill.columns, mxDOUBLE_CLASS, mxCOMPLEX);
  double* real = mxGetPr(array.get());
  double* imag = mxGetPi(array.get());
  const size_t cells = fill.cells();
  const size_t n = std::min(samples.size(), cells);
  for (size_t k = 0; k < n; ++k) {
    const auto value = get(samples[k]);
    real[fill.index(k)] = value.real();
    imag[fill.index(k)] = value.imag();
  }
  for (size_t k = n; k < cells; ++k) {
    real[fill.index(k)] = std::numeric_limits<double>::quiet_NaN();
    imag[fill.index(k)] = std::numeric_limits<double>::quiet_NaN();
  }
  return array;
}

/// 1 x n array of the class from contiguous values.
template <typename T>
MxArrayPtr rowOf(const T* values, size_t n, mxClassID classId) {
  MxArrayPtr array = createNumeric(1, n, classId);
  if (n != 0) {
    std::copy(values, values + n, dataOf<T>(array.get()));
  }
  return array;
}

/// The node rule: no chunk gives a 0 x 0 double; a chunked node gives one cell per chunk (a
/// 0 x 0 cell for a single empty chunk); otherwise the last chunk alone is converted.
template <typename T, typename Convert>
MxArrayPtr convertNode(const qvData<T>& node, Convert convert) {
  const auto& chunks = node.chunkList();
  if (chunks.empty()) {
    return emptyDouble();
  }
  if (node.chunked()) {
    if (chunks.size() == 1 && chunks.front()->samples.empty()) {
      return createCell(0, 0);
    }
    MxArrayPtr cell = createCell(1, chunks.size());
    size_t k = 0;
    for (const auto& chunk : chunks) {
      setCell(cell.get(), k++, convert(*chunk));
    }
    return cell;
  }
  return convert(*chunks.back());
}

}  // namespace quvane::detail
