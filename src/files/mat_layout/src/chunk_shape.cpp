#include <algorithm>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/mat_layout/chunk_layout.hpp"
#include "quvane/mat_layout/node_layout.hpp"

namespace quvane::matlayout {

ChunkStructLayout::ChunkStructLayout(const ChunkHeader* chunkHeader, size_t sampleCount, Rules rules)
    : columns(sampleCount) {
  const uint32_t gridRows = chunkHeader != nullptr ? chunkHeader->grid_rows : 0;
  const uint32_t gridColumns = chunkHeader != nullptr ? chunkHeader->grid_columns : 0;
  if (rules == Rules::File && sampleCount == 0) {
    const bool emptyGrid = (gridRows == 0) != (gridColumns == 0);
    rows = emptyGrid ? gridRows : 0;
    columns = emptyGrid ? gridColumns : 0;
  } else if (gridRows != 0 && gridColumns != 0) {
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

}  // namespace quvane::matlayout
