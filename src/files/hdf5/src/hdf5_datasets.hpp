#pragma once

// The dataset primitives of the HDF5 writer: one dataset per sample field, fixed for a chunked
// node (1-D, or rows x columns when the chunk lies on a grid), extendible for a node whose
// history is continuous, and the placeholder datasets of a chunk without samples.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quvane/files_hdf5/hdf5_file_creator.hpp"

namespace quvane::hdf5 {

/// Dataset name to values; datasets of one map are written in name order.
template <typename T>
using FieldMap = std::map<std::string, std::vector<T>>;

/// Calls f.template operator()<T>() for the nine element types in their dump order.
template <typename F>
void forEachElementType(F&& f) {
  f.template operator()<float>();
  f.template operator()<double>();
  f.template operator()<uint8_t>();
  f.template operator()<uint16_t>();
  f.template operator()<uint32_t>();
  f.template operator()<uint64_t>();
  f.template operator()<int32_t>();
  f.template operator()<int64_t>();
  f.template operator()<std::string>();
}

/// Ensures the group, then writes every entry: fixed datasets, or appended to extendible ones
/// while the creator's `notChunked` is set.
template <typename T>
void writeFieldMap(HDF5FileCreator& creator, const std::string& groupPath, const FieldMap<T>& fields, uint64_t rows);

/// A fixed dataset: 1-D for rows 0 or 1 (an existing one of the same length is overwritten,
/// then the file flushed), else rows x (n / rows). A count that the rows do not divide is kept
/// whole as a 1-D dataset, with a warning, rather than losing its tail.
template <typename T>
void writeDataset(HDF5FileCreator& creator, const std::string& path, const std::vector<T>& data, uint64_t rows);

/// A 1-D dataset of unlimited length holding `data`; storage chunk of n bounded to 100..100000.
template <typename T>
void createExtendibleDataset(HDF5FileCreator& creator, const std::string& path, const std::vector<T>& data);

/// Extends an extendible dataset by `data`.
template <typename T>
void appendToDataset(HDF5FileCreator& creator, const std::string& path, const std::vector<T>& data);

bool objectExists(const HDF5FileCreator& creator, const std::string& path);

}  // namespace quvane::hdf5
