#include <algorithm>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/files_mat_layout/chunk_layout.hpp"
#include "quvane/files_mat_layout/node_layout.hpp"

namespace quvane::mat_layout {

ChunkStructLayout::ChunkStructLayout(const ChunkHeader* chunkHeader, size_t sampleCount, Rules rules,
                                     FileHeader fileHeader)
    : columns(sampleCount) {
  const uint32_t gridRows = chunkHeader != nullptr ? chunkHeader->grid_rows : 0;
  const uint32_t gridColumns = chunkHeader != nullptr ? chunkHeader->grid_columns : 0;
  if (rules == Rules::File) {
    // The product in 64 bits: a grid whose 32-bit product wraps onto the count holds other samples.
    if ((gridRows != 0 || gridColumns != 0) && uint64_t{gridRows} * gridColumns == sampleCount) {
      rows = gridRows;
      columns = gridColumns;
    } else if (sampleCount == 0) {
      rows = 0;
    }
    // A chunk without a header is written with a header of zeros, as any other of its type.
    static const ChunkHeader kNoHeader{};
    if (fileHeader == FileHeader::Written) {
      header = chunkHeader != nullptr ? chunkHeader : &kNoHeader;
    }
    return;
  }
  if (gridRows != 0 && gridColumns != 0) {
    rows = gridRows;
    columns = gridColumns;
  }
  if (chunkHeader != nullptr && chunkHeader->isValid()) {
    header = chunkHeader;
  }
}

std::vector<const char*> ChunkStructLayout::leadingNames() const {
  if (header != nullptr) {
    return {"header"};
  }
  return {};
}

std::string headerName(const ChunkHeader& header) {
  std::string name = header.history_name;
  decodeNumericEntities(name);
  return name;
}

void layout_detail::warnOfSignalsLeftOut(const std::vector<std::string>& signals) {
  if (signals.empty()) return;
  std::string names;
  for (const std::string& name : signals) names += (names.empty() ? "" : ", ") + name;
  QV_LOG(warning) << "The MAT file holds the signals of the first wave of each chunk; these signals of later waves "
                     "are left out: "
                  << names << ".";
}

void warnOfLosses(const ContinuousTime& record) {
  if (record.data_loss) {
    QV_LOG(warning) << "Data loss detected. Check data loss indicators.";
  }
  if (record.invalid_delta) {
    QV_LOG(warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  }
}

void throwScopeFormat(unsigned value) {
  QV_THROW(QVAPIException("Not supported scope sample format " + std::to_string(value)));
}

void throwVectorElementType(int32_t code) {
  QV_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(code)));
}

// Neither a MATLAB struct nor a MAT file can hold two fields of one name, and an impedance sweep
// has an integer signal "flags" beside the header's flags: a signal named like an earlier field
// keeps its data under the first free name of the form name_1, name_2, ...
std::string uniqueFieldName(const std::vector<std::string>& names, const std::string& name) {
  std::string unique = name;
  for (size_t i = 1; std::find(names.begin(), names.end(), unique) != names.end(); ++i) {
    unique = name + "_" + std::to_string(i);
  }
  return unique;
}

}  // namespace quvane::mat_layout
