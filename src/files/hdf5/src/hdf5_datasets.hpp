#pragma once

// The dataset primitives of the HDF5 writer: one dataset per sample field, fixed for a chunked
// node (1-D, or rows x columns when the chunk lies on a grid), extendible for a node whose
// history is continuous, and the placeholder datasets of a chunk without samples.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "h5_layer.hpp"
#include "quvane/files_hdf5/hdf5_file_creator.hpp"

namespace quvane::hdf5 {

/// The values of one dataset: a vector of its own, or a field read in place from an array of
/// records (`stride` bytes apart, held in the field's own type), so that large chunks are not
/// copied whole before they are written: they are gathered block by block into the dataset's
/// type as they are written.
template <typename T>
struct Column {
  Column() = default;
  Column(std::vector<T> own) : values(std::move(own)), count(values.size()) {}
  Column(std::initializer_list<T> own) : values(own), count(values.size()) {}
  template <typename S, typename F>
  static Column inPlace(const std::vector<S>& records, const F S::*member) {
    static_assert(sizeof(S) % sizeof(F) == 0, "records must be a whole number of fields apart");
    Column column;
    column.count = records.size();
    column.base = records.empty() ? nullptr : &(records.front().*member);
    column.stride = sizeof(S);
    column.gather = &gatherField<S, F>;
    return column;
  }
  size_t size() const noexcept { return count; }

  std::vector<T> values;
  const void* base = nullptr;
  size_t count = 0;
  size_t stride = 0;
  void (*gather)(const void* base, size_t first, size_t n, void* out) = nullptr;

 private:
  // The stride is the record's size, known here, so the loop is plain loads and stores.
  template <typename S, typename F>
  static void gatherField(const void* base, size_t first, size_t n, void* out) {
    const auto* at = static_cast<const unsigned char*>(base) + first * sizeof(S);
    T* values = static_cast<T*>(out);
    for (size_t k = 0; k < n; ++k, at += sizeof(S)) {
      F value;
      std::memcpy(&value, at, sizeof(F));
      values[k] = static_cast<T>(value);
    }
  }
};

/// Dataset name to values; datasets of one map are written in name order.
template <typename T>
using FieldMap = std::map<std::string, Column<T>>;

/// Calls f.template operator()<T>() for the ten element types in their dump order.
template <typename F>
void forEachElementType(F&& f) {
  f.template operator()<float>();
  f.template operator()<double>();
  f.template operator()<uint8_t>();
  f.template operator()<uint16_t>();
  f.template operator()<uint32_t>();
  f.template operator()<uint64_t>();
  f.template operator()<int16_t>();
  f.template operator()<int32_t>();
  f.template operator()<int64_t>();
  f.template operator()<std::string>();
}

/// Datasets made for in-place columns whose values are not written yet: `writePending` writes
/// them together, so that records with fields of several types pass through the cache once.
class PendingColumns {
 public:
  PendingColumns();
  ~PendingColumns();
  PendingColumns(const PendingColumns&) = delete;
  PendingColumns& operator=(const PendingColumns&) = delete;
  struct Target;
  std::vector<Target> targets;
};

/// Ensures the group, then writes every entry: fixed datasets, or appended to extendible ones
/// while the creator's `notChunked` is set. New 1-D datasets of in-place columns are only made
/// when `pending` is given, and written by `writePending`.
template <typename T>
void writeFieldMap(HDF5FileCreator& creator, const std::string& groupPath, const FieldMap<T>& fields, uint64_t rows,
                   PendingColumns* pending = nullptr);

/// Writes and closes the pending datasets.
void writePending(HDF5FileCreator& creator, PendingColumns& pending);

/// A fixed dataset: 1-D for rows 0 or 1 (an existing one of the same length is overwritten,
/// then the file flushed), else rows x (n / rows). A count that the rows do not divide is kept
/// whole as a 1-D dataset, with a warning, rather than losing its tail.
template <typename T>
void writeDataset(HDF5FileCreator& creator, const std::string& path, const Column<T>& data, uint64_t rows);

/// A 1-D dataset of unlimited length holding `data`; storage chunk of n bounded to 100..100000.
template <typename T>
void createExtendibleDataset(HDF5FileCreator& creator, const std::string& path, const Column<T>& data);

/// Extends an extendible dataset by `data`.
template <typename T>
void appendToDataset(HDF5FileCreator& creator, const std::string& path, const Column<T>& data);

bool objectExists(const HDF5FileCreator& creator, const std::string& path);

}  // namespace quvane::hdf5
