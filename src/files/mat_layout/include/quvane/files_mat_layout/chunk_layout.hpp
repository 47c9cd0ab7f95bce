#pragma once

// What every per-chunk layout shares: the chunk's shape and leading fields, the header and time
// structs, the fill of R x C arrays and the node rule that picks the chunks to convert. Written
// against an ArrayBuilder (array_builder.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quvane/files_mat_layout/array_builder.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/qv_data.hpp"

namespace quvane::mat_layout {

/// Whether the chunk structs of a type carry "header" in a file. A poll shows a valid header on
/// every type; a file shows the header, valid or not, on the types whose file layout has one.
enum class FileHeader : uint8_t { Written, Left };

/// The shape R x C of a chunk's arrays and its leading fields ("header").
/// A poll takes a grid with two non-zero sides; a chunk whose sample count differs from R x C is
/// clipped to R x C, and the cells without a sample are padded (NaN for floating-point classes,
/// 0 otherwise). A file takes a grid only when it holds exactly the chunk's samples (an empty
/// chunk's grid therefore has a side of 0), else a row of the samples, 0 x 0 when there are none:
/// no sample is dropped and none is made up.
struct ChunkStructLayout {
  size_t rows = 1;
  size_t columns = 0;
  const ChunkHeader* header = nullptr;

  ChunkStructLayout(const ChunkHeader* chunkHeader, size_t sampleCount, Rules rules,
                    FileHeader fileHeader = FileHeader::Written);
  template <typename T>
  ChunkStructLayout(const qvDataChunk<T>& chunk, Rules rules, FileHeader fileHeader = FileHeader::Written)
      : ChunkStructLayout(chunk.header.get(), chunk.samples.size(), rules, fileHeader) {}

  size_t cells() const noexcept { return rows * columns; }
  /// "header" when the header is valid, else nothing.
  std::vector<const char*> leadingNames() const;
};

/// Where sample k goes in an R x C array: row by row, so that element (r, c) is grid cell r x C + c
/// (the order in which the modules write grid chunks). A column-major fill would scatter grid rows
/// over the array's columns for every type but demodulator samples.
struct Fill {
  size_t rows;
  size_t columns;

  size_t index(size_t k) const noexcept { return (k % columns) * rows + k / columns; }
  size_t cells() const noexcept { return rows * columns; }
};

/// The history name of a header with its numeric character references decoded.
std::string headerName(const ChunkHeader& header);

template <ArrayBuilder B>
using ArrayOf = typename B::Array;

/// A field of a struct under construction: its name beside its value.
template <ArrayBuilder B>
struct Field {
  const char* name;
  ArrayOf<B> value;
};

/// A field of the structs made from records of type R: its name and how a record gives its value.
template <ArrayBuilder B, typename R>
struct RecordField {
  const char* name;
  ArrayOf<B> (*value)(B& b, const R& record);
};

template <typename T, ArrayBuilder B>
ArrayOf<B> scalar(B& b, T value) {
  auto array = b.template numeric<T>(1, 1);
  *array.data() = value;
  return array.finish();
}

template <typename T, ArrayBuilder B>
ArrayOf<B> emptyOf(B& b) {
  return b.template numeric<T>(0, 0).finish();
}

/// 1 x n array of T from contiguous values of the same size, copied as one block.
template <typename T, ArrayBuilder B, typename Source>
  requires(sizeof(T) == sizeof(Source))
ArrayOf<B> rowAs(B& b, const Source* values, size_t n) {
  auto array = b.template numeric<T>(1, n);
  if (n != 0) {
    std::memcpy(array.data(), values, n * sizeof(T));
  }
  return array.finish();
}

template <typename T, ArrayBuilder B>
ArrayOf<B> rowOf(B& b, const T* values, size_t n) {
  return rowAs<T>(b, values, n);
}

/// An R x C struct array of `names`; `fill(s, k, field)` is left to the caller.
template <ArrayBuilder B>
ArrayOf<B> structArray(B& b, size_t rows, size_t columns, const std::vector<const char*>& names) {
  return b.structs(rows, columns, std::span<const char* const>(names.data(), names.size()));
}

/// A 1 x 1 struct of `leading` names (left for the caller) followed by the given fields, but for
/// the one named `left` (a field that a file leaves out).
template <ArrayBuilder B>
ArrayOf<B> structOf(B& b, const std::vector<const char*>& leading, std::span<Field<B>> fields,
                    std::string_view left = {}) {
  std::vector<const char*> names = leading;
  for (const Field<B>& f : fields) {
    if (f.name != left) {
      names.push_back(f.name);
    }
  }
  ArrayOf<B> result = structArray(b, 1, 1, names);
  size_t i = leading.size();
  for (Field<B>& f : fields) {
    if (f.name != left) {
      b.setField(result, 0, i++, std::move(f.value));
    }
  }
  return result;
}

template <ArrayBuilder B, size_t N>
ArrayOf<B> structOf(B& b, const std::vector<const char*>& leading, Field<B> (&&fields)[N],
                    std::string_view left = {}) {
  return structOf(b, leading, std::span<Field<B>>(fields), left);
}

template <ArrayBuilder B, size_t N>
ArrayOf<B> structOf(B& b, Field<B> (&&fields)[N]) {
  return structOf(b, {}, std::move(fields));
}

/// An R x C struct array whose element of record k (row by row, as `Fill`) holds the fields of
/// record k (for the records that fit; further elements stay empty). Its names are `leading` followed by the fields' names,
/// but for the field named `left`; `setLeading(array, k)` fills the leading fields of element k.
template <ArrayBuilder B, typename R, size_t N, typename SetLeading>
ArrayOf<B> recordStructs(B& b, size_t rows, size_t columns, std::span<const R> records,
                         const RecordField<B, R> (&fields)[N], const std::vector<const char*>& leading,
                         SetLeading setLeading, std::string_view left = {}) {
  std::vector<const char*> names = leading;
  for (const RecordField<B, R>& f : fields) {
    if (f.name != left) {
      names.push_back(f.name);
    }
  }
  ArrayOf<B> result = structArray(b, rows, columns, names);
  const size_t n = std::min(records.size(), rows * columns);
  const Fill fill{rows, columns};
  for (size_t k = 0; k < n; ++k) {
    const size_t element = fill.index(k);
    setLeading(result, element);
    size_t field = leading.size();
    for (size_t i = 0; i < N; ++i) {
      if (fields[i].name != left) {
        b.setField(result, element, field++, fields[i].value(b, records[k]));
      }
    }
  }
  return result;
}

/// A 1 x 1 struct of one record's fields.
template <ArrayBuilder B, typename R, size_t N>
ArrayOf<B> recordStruct(B& b, const R& record, const RecordField<B, R> (&fields)[N]) {
  return recordStructs(b, 1, 1, std::span<const R>(&record, 1), fields, {}, [](ArrayOf<B>&, size_t) {});
}

template <ArrayBuilder B>
ArrayOf<B> headerStruct(B& b, const ChunkHeader& header) {
  using H = ChunkHeader;
  static constexpr RecordField<B, H> kFields[] = {
      {"systemtime", [](B& b, const H& h) { return scalar<u64>(b, h.system_time); }},
      {"createdtimestamp", [](B& b, const H& h) { return scalar<u64>(b, h.created_timestamp); }},
      {"changedtimestamp", [](B& b, const H& h) { return scalar<u64>(b, h.changed_timestamp); }},
      {"flags", [](B& b, const H& h) { return scalar<uint32_t>(b, h.flags); }},
      // The one field name of a file with a capital letter.
      {kFileRules<B> ? "moduleFlags" : "moduleflags",
       [](B& b, const H& h) { return scalar<uint32_t>(b, h.module_flags); }},
      {"chunksizebytes", [](B& b, const H& h) { return scalar<u64>(b, h.chunk_size_bytes); }},
      {"name", [](B& b, const H& h) { return b.text(headerName(h)); }},
      {"status", [](B& b, const H& h) { return scalar<uint32_t>(b, h.history_status); }},
      {"groupindex", [](B& b, const H& h) { return scalar<uint32_t>(b, h.history_group_ndex); }},
      {"color", [](B& b, const H& h) { return scalar<uint32_t>(b, h.history_color); }},
      {"activerow", [](B& b, const H& h) { return scalar<uint32_t>(b, h.history_active_row); }},
      {"triggernumber", [](B& b, const H& h) { return scalar<u64>(b, h.sw_trigger_number); }},
      {"gridrows", [](B& b, const H& h) { return scalar<uint32_t>(b, h.grid_rows); }},
      {"gridcols", [](B& b, const H& h) { return scalar<uint32_t>(b, h.grid_columns); }},
      {"gridmode", [](B& b, const H& h) { return scalar<uint32_t>(b, h.grid_mode); }},
      {"gridoperation", [](B& b, const H& h) { return scalar<uint32_t>(b, h.grid_operation); }},
      {"griddirection", [](B& b, const H& h) { return scalar<uint32_t>(b, h.grid_direction); }},
      {"gridrepetitions", [](B& b, const H& h) { return scalar<uint32_t>(b, h.grid_repetitions); }},
      {"gridcoldelta", [](B& b, const H& h) { return scalar<double>(b, h.grid_col_delta); }},
      {"gridcoloffset", [](B& b, const H& h) { return scalar<double>(b, h.grid_col_offset); }},
      {"gridrowdelta", [](B& b, const H& h) { return scalar<double>(b, h.grid_row_delta); }},
      {"gridrowoffset", [](B& b, const H& h) { return scalar<double>(b, h.grid_row_offset); }},
      {"bandwidth", [](B& b, const H& h) { return scalar<double>(b, h.grid_bandwidth); }},
      {"center", [](B& b, const H& h) { return scalar<double>(b, h.grid_center); }},
      {"nenbw", [](B& b, const H& h) { return scalar<double>(b, h.grid_nenbw); }},
  };
  return recordStruct(b, header, kFields);
}

/// Logs the loss warnings of a chunk's time record.
void warnOfLosses(const ContinuousTime& record);

template <ArrayBuilder B>
ArrayOf<B> timeStruct(B& b, const ContinuousTime& record) {
  warnOfLosses(record);
  using T = ContinuousTime;
  static constexpr RecordField<B, T> kFields[] = {
      {"trigger", [](B& b, const T& t) { return scalar<u64>(b, t.trigger); }},
      {"dataloss", [](B& b, const T& t) { return b.logical(t.data_loss); }},
      {"blockloss", [](B& b, const T& t) { return b.logical(t.block_loss); }},
      {"ratechange", [](B& b, const T& t) { return b.logical(t.rate_change); }},
      {"invalidtimestamp", [](B& b, const T& t) { return b.logical(t.invalid_delta); }},
      {"mindelta", [](B& b, const T& t) { return scalar<u64>(b, t.min_delta); }},
  };
  return recordStruct(b, record, kFields);
}

/// Sets the leading fields of element `index`; each element gets its own header struct.
template <ArrayBuilder B>
void setLeading(B& b, const ChunkStructLayout& layout, ArrayOf<B>& structArray, size_t index) {
  if (layout.header != nullptr) {
    b.setField(structArray, index, 0, headerStruct(b, *layout.header));
  }
}

/// A 1 x 1 struct of the chunk's leading fields followed by the given ones, but for `left`.
template <ArrayBuilder B, size_t N>
ArrayOf<B> chunkStruct(B& b, const ChunkStructLayout& layout, Field<B> (&&fields)[N], std::string_view left = {}) {
  ArrayOf<B> result = structOf(b, layout.leadingNames(), std::move(fields), left);
  setLeading(b, layout, result, 0);
  return result;
}

/// The same for fields gathered at run time.
template <ArrayBuilder B>
ArrayOf<B> chunkFieldStruct(B& b, const ChunkStructLayout& layout, std::vector<Field<B>>&& fields,
                            std::string_view left = {}) {
  ArrayOf<B> result = structOf(b, layout.leadingNames(), std::span<Field<B>>(fields), left);
  setLeading(b, layout, result, 0);
  return result;
}

/// An R x C struct array of the chunk's records, each element with the leading fields first.
template <ArrayBuilder B, typename R, size_t N>
ArrayOf<B> chunkRecords(B& b, const ChunkStructLayout& layout, size_t rows, size_t columns,
                        const std::vector<R>& records, const RecordField<B, R> (&fields)[N],
                        std::string_view left = {}) {
  return recordStructs(
      b, rows, columns, std::span<const R>(records), fields, layout.leadingNames(),
      [&](ArrayOf<B>& array, size_t k) { setLeading(b, layout, array, k); }, left);
}

template <typename Out>
constexpr Out padOf() noexcept {
  if constexpr (std::is_floating_point_v<Out>) {
    return std::numeric_limits<Out>::quiet_NaN();
  } else {
    return Out{};
  }
}

/// An R x C array whose cell of sample k holds get(sample k), for the samples that fit; the other
/// cells hold the pad.
template <typename Out, ArrayBuilder B, typename T, typename Get>
ArrayOf<B> sampleArray(B& b, const std::vector<T>& samples, const Fill& fill, Get get) {
  if constexpr (GathersArrays<B, Out>) {
    // Every cell holds a sample in sample order: the backend gathers the values when it needs them.
    if (!b.gatherNow && samples.size() == fill.cells() && (fill.rows == 1 || fill.columns == 1)) {
      return b.template gathered<Out>(fill.rows, fill.columns, [&samples, get](size_t first, size_t count, Out* out) {
        const T* source = samples.data() + first;
        for (size_t k = 0; k < count; ++k) {
          out[k] = static_cast<Out>(get(source[k]));
        }
      });
    }
  }
  auto array = b.template numeric<Out>(fill.rows, fill.columns);
  Out* out = array.data();
  const size_t cells = fill.cells();
  const size_t n = std::min(samples.size(), cells);
  for (size_t k = 0; k < n; ++k) {
    out[fill.index(k)] = static_cast<Out>(get(samples[k]));
  }
  for (size_t k = n; k < cells; ++k) {
    out[fill.index(k)] = padOf<Out>();
  }
  return array.finish();
}

/// The same for a complex double field; get returns std::complex<double>.
template <ArrayBuilder B, typename T, typename Get>
ArrayOf<B> sampleComplex(B& b, const std::vector<T>& samples, const Fill& fill, Get get) {
  auto array = b.template complexNumeric<double>(fill.rows, fill.columns);
  double* real = array.data();
  double* imag = array.imag();
  const size_t cells = fill.cells();
  const size_t n = std::min(samples.size(), cells);
  for (size_t k = 0; k < n; ++k) {
    const auto value = get(samples[k]);
    real[fill.index(k)] = value.real();
    imag[fill.index(k)] = value.imag();
  }
  for (size_t k = n; k < cells; ++k) {
    real[fill.index(k)] = padOf<double>();
    imag[fill.index(k)] = padOf<double>();
  }
  return array.finish();
}

/// Converts a chunk that dies with the call: a backend that gathers later takes its values now.
template <ArrayBuilder B, typename Chunk, typename Convert>
ArrayOf<B> convertNow(B& b, const Chunk& chunk, Convert convert) {
  if constexpr (requires { b.gatherNow; }) {
    struct Restore {
      B& b;
      bool before;
      ~Restore() { b.gatherNow = before; }
    } restore{b, b.gatherNow};
    b.gatherNow = true;
    return convert(chunk);
  } else {
    return convert(chunk);
  }
}

/// The node rule: no chunk gives `b.empty()`; a chunked node gives one cell per chunk (a 0 x 0
/// cell for a single empty chunk); otherwise the last chunk alone is converted.
template <ArrayBuilder B, typename T, typename Convert>
ArrayOf<B> convertNode(B& b, const qvData<T>& node, Convert convert) {
  const auto& chunks = node.chunkList();
  if (chunks.empty()) {
    return b.empty();
  }
  if (node.chunked()) {
    if (chunks.size() == 1 && chunks.front()->samples.empty()) {
      return b.cells(0, 0);
    }
    ArrayOf<B> cell = b.cells(1, chunks.size());
    size_t k = 0;
    for (const auto& chunk : chunks) {
      b.setCell(cell, k++, convert(*chunk));
    }
    return cell;
  }
  return convert(*chunks.back());
}

/// The node rule of the types whose value outlives their chunks (texts, byte strings, integers,
/// doubles, complex values): in a file, an unchunked node whose last chunk is empty shows the
/// sample it remembers, as a chunk of its own with a zero header.
template <ArrayBuilder B, typename T, typename Convert>
ArrayOf<B> convertNodeOrLastValue(B& b, const qvData<T>& node, Convert convert) {
  if constexpr (kFileRules<B>) {
    const auto& chunks = node.chunkList();
    if (!node.chunked() && !chunks.empty() && chunks.back()->samples.empty()) {
      qvDataChunk<T> last;
      last.samples.push_back(node.lastSample());
      return convertNow(b, last, convert);
    }
  }
  return convertNode(b, node, convert);
}

}  // namespace quvane::mat_layout
