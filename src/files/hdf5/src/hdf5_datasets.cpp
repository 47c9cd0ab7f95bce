#include "hdf5_datasets.hpp"

#include <algorithm>
#include <cstring>

#include "h5_layer.hpp"
#include "quvane/foundation/block_pipeline.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane::hdf5 {
namespace {

std::string where(const HDF5FileCreator& creator, const std::string& path) {
  return "\nPath: " + path + "\nFilename: " + hdf5::fileName(static_cast<hid_t>(creator.fileId()));
}

hid_t fileOf(const HDF5FileCreator& creator) {
  if (!creator.isOpen()) {
    QV_THROW(QVException("No HDF5 file is open for writing.", QV_ERROR_FILE));
  }
  return static_cast<hid_t>(creator.fileId());
}

}  // namespace

// Where the values of one in-place column go: a dataset, the element it starts at (a 1-D
// dataset), or its row length (a 2-D one), and, for a new extendible dataset, its storage chunk,
// which then is written whole, past the library's chunk cache.
struct PendingColumns::Target {
  std::string path;
  hdf5::Handle owned;
  hid_t dataset = H5I_INVALID_HID;
  hdf5::Handle fileSpace;
  hid_t memoryType = H5I_INVALID_HID;
  size_t elementSize = 0;
  const void* base = nullptr;
  size_t count = 0;
  void (*gather)(const void* base, size_t first, size_t n, void* out) = nullptr;
  hsize_t offset = 0;
  hsize_t rowLength = 0;
  hsize_t chunk = 0;
};

PendingColumns::PendingColumns() = default;
PendingColumns::~PendingColumns() = default;

namespace {

using Target = PendingColumns::Target;

template <typename T>
Target targetOf(const Column<T>& data, const std::string& path, hid_t dataset) {
  Target target;
  target.path = path;
  target.dataset = dataset;
  target.fileSpace = hdf5::checked(H5Dget_space(dataset), H5Sclose, "Unable to get DataSpace out of DataSet");
  target.memoryType = hdf5::nativeType<T>();
  target.elementSize = sizeof(T);
  target.base = data.base;
  target.count = data.size();
  target.gather = data.gather;
  return target;
}

// Values per block: a block of each column is large enough that the library writes it straight to
// the file, and the blocks of all columns together stay in the cache.
constexpr hsize_t kBlock = hsize_t{1} << 17;

void writeBlock(Target& target, hsize_t first, hsize_t n, unsigned char* values) {
  const std::string failed = "Unable to write the dataset \"" + target.path + "\":";
  if (target.chunk != 0) {
    // The last chunk is stored whole, as the library stores it: the values beyond the extent
    // are its fill value, zero.
    std::memset(values + n * target.elementSize, 0, (target.chunk - n) * target.elementSize);
    const hsize_t at = target.offset + first;
    hdf5::check(H5Dwrite_chunk(target.dataset, H5P_DEFAULT, 0, &at, target.chunk * target.elementSize, values), failed);
    return;
  }
  hsize_t count = n;
  if (target.rowLength != 0) {
    const hsize_t start[2] = {first / target.rowLength, 0};
    const hsize_t extent[2] = {n / target.rowLength, target.rowLength};
    hdf5::check(H5Sselect_hyperslab(target.fileSpace.id(), H5S_SELECT_SET, start, nullptr, extent, nullptr),
              "Unable to select the hyperslab of " + target.path);
  } else {
    const hsize_t at = target.offset + first;
    hdf5::check(H5Sselect_hyperslab(target.fileSpace.id(), H5S_SELECT_SET, &at, nullptr, &count, nullptr),
              "Unable to select the hyperslab of " + target.path);
  }
  const hdf5::Handle memory = hdf5::checked(H5Screate_simple(1, &count, nullptr), H5Sclose, "Unable to create the dataspace");
  hdf5::check(H5Dwrite(target.dataset, target.memoryType, memory.id(), target.fileSpace.id(), H5P_DEFAULT, values),
            failed);
}

bool allFixed(const std::vector<Target>& targets) {
  return std::all_of(targets.begin(), targets.end(),
                     [](const Target& t) { return t.chunk == 0 && t.rowLength == 0 && t.offset == 0; });
}

// Blocks 1 on of fixed datasets the file holds a place for, gathered straight into it; false
// when that cannot be done.
bool gatherIntoFile(const std::vector<Target>& targets, hsize_t block, const ColumnBlocks::GatherColumn& gather) {
  const int fd = hdf5::descriptorOf(targets.front().dataset);
  if (fd < 0) return false;
  std::vector<uint64_t> offsets;
  std::vector<size_t> elementBytes;
  for (const Target& target : targets) {
    const haddr_t offset = H5Dget_offset(target.dataset);
    if (offset == HADDR_UNDEF) return false;
    offsets.push_back(offset);
    elementBytes.push_back(target.elementSize);
  }
  return quvane::gatherIntoFile(fd, offsets, elementBytes, targets.front().count, block, 1, gather);
}

// Writes in-place columns of equal length block by block. While the library writes one block,
// other threads gather the next: the two costs overlap instead of adding up.
void writeBlocks(std::vector<Target>& targets) {
  if (targets.empty()) return;
  const hsize_t n = targets.front().count;
  hsize_t block = kBlock;
  if (targets.front().chunk != 0) {
    block = targets.front().chunk;
  } else if (const hsize_t row = targets.front().rowLength; row != 0) {
    block = std::max<hsize_t>(1, kBlock / row) * row;
  }
  const hsize_t size = targets.front().chunk != 0 ? block : std::min(n, block);
  const hsize_t blocks = (n + block - 1) / block;
  auto lengthOf = [&](hsize_t k) { return std::min(block, n - k * block); };
  std::vector<size_t> elementBytes;
  for (const Target& target : targets) elementBytes.push_back(target.elementSize);
  // Fixed datasets: the library writes the first block, which places them in the file, and the
  // others go straight into their place.
  const bool mapped = blocks > 1 && allFixed(targets);
  const ColumnBlocks values(std::move(elementBytes), size, mapped ? 1 : blocks);
  const ColumnBlocks::GatherColumn gatherColumn = [&](size_t t, uint64_t first, uint64_t count, unsigned char* out) {
    targets[t].gather(targets[t].base, first, count, out);
  };
  auto writeGathered = [&](uint64_t k, int slot) {
    for (size_t t = 0; t < targets.size(); ++t) writeBlock(targets[t], k * block, lengthOf(k), values.column(slot, t));
  };
  if (mapped) {
    // Should the mapping fail, the blocks are written one after the other, an uncommon road.
    for (uint64_t k = 0; k < blocks; ++k) {
      values.gather(0, k * block, lengthOf(k), gatherColumn);
      writeGathered(k, 0);
      if (k == 0 && gatherIntoFile(targets, block, gatherColumn)) return;
    }
    return;
  }
  runBlockPipeline(
      blocks, [&](uint64_t k, int slot) { values.gather(slot, k * block, lengthOf(k), gatherColumn); },
      [&](uint64_t k, int slot) {
        writeGathered(k, slot);
        // The first block places each fixed dataset in the file; the blocks after land in it.
        if (k != 0) return;
        for (const Target& target : targets) {
          if (target.chunk == 0) hdf5::reserveStorage(target.dataset, "Unable to write the dataset \"" + target.path + "\"");
        }
      });
}

template <typename T>
void writeAll(hid_t dataset, hid_t type, const Column<T>& data, hid_t fileSpace, hid_t memorySpace,
              const std::string& path) {
  if (data.size() == 0) return;
  if (data.base == nullptr) {
    const hdf5::WriteBuffer<T> buffer(data.values);
    hdf5::check(H5Dwrite(dataset, type, memorySpace, fileSpace, H5P_DEFAULT, buffer.data),
              "Unable to write the dataset \"" + path + "\":");
    return;
  }
  if constexpr (!std::is_same_v<T, std::string>) {
    std::vector<Target> targets;
    targets.push_back(targetOf(data, path, dataset));
    Target& target = targets.front();
    if (fileSpace != H5S_ALL) {
      hsize_t end = 0;
      hdf5::check(H5Sget_select_bounds(fileSpace, &target.offset, &end), "Unable to read the selection of " + path);
    } else if (hsize_t dims[2] = {}; H5Sget_simple_extent_ndims(target.fileSpace.id()) == 2) {
      H5Sget_simple_extent_dims(target.fileSpace.id(), dims, nullptr);
      target.rowLength = dims[1];
    }
    writeBlocks(targets);
  }
}

template <typename T>
void writeOneDimensional(HDF5FileCreator& creator, const std::string& path, const Column<T>& data) {
  const hid_t file = fileOf(creator);
  const hdf5::Handle type = hdf5::typeOf<T>();
  const hsize_t n = data.size();
  hdf5::Handle dataset;
  if (hdf5::exists(file, path)) {
    H5O_info_t info{};
    hdf5::check(H5Oget_info_by_name(file, path.c_str(), &info, H5P_DEFAULT), "Unable to open the dataset " + path);
    if (info.type != H5O_TYPE_DATASET) {
      QV_THROW(QVException("H5Easy: path exists, but does not correspond to a Dataset. Dump not possible." +
                               where(creator, path),
                           QV_ERROR_FILE));
    }
    dataset = hdf5::checked(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose, "Unable to open the dataset " + path);
    const hdf5::Handle space = hdf5::checked(H5Dget_space(dataset.id()), H5Sclose, "Unable to get DataSpace out of DataSet");
    hsize_t dims[H5S_MAX_RANK] = {};
    const int rank = H5Sget_simple_extent_dims(space.id(), dims, nullptr);
    if (rank != 1 || dims[0] != n) {
      QV_THROW(QVException("H5Easy::dump: Inconsistent dimensions" + where(creator, path), QV_ERROR_FILE));
    }
  } else {
    const hdf5::Handle links = hdf5::checked(H5Pcreate(H5P_LINK_CREATE), H5Pclose, "Unable to create property list");
    hdf5::check(H5Pset_create_intermediate_group(links.id(), 1), "Unable to set property list");
    const hdf5::Handle space = hdf5::checked(H5Screate_simple(1, &n, nullptr), H5Sclose, "Unable to create the dataspace");
    dataset = hdf5::checked(H5Dcreate2(file, path.c_str(), type.id(), space.id(), links.id(), H5P_DEFAULT, H5P_DEFAULT),
                          H5Dclose, "Unable to create the dataset \"" + path + "\":");
  }
  writeAll(dataset.id(), type.id(), data, H5S_ALL, H5S_ALL, path);
  dataset.close("Unable to write the dataset \"" + path + "\":");
  hdf5::check(H5Fflush(file, H5F_SCOPE_GLOBAL), "Unable to flush file " + hdf5::fileName(file));
}

}  // namespace

bool objectExists(const HDF5FileCreator& creator, const std::string& path) {
  return hdf5::exists(fileOf(creator), path);
}

template <typename T>
void writeDataset(HDF5FileCreator& creator, const std::string& path, const Column<T>& data, uint64_t rows) {
  if (rows <= 1) {
    writeOneDimensional(creator, path, data);
    return;
  }
  if (data.size() % rows != 0) {
    // A grid whose last row is incomplete: the values are worth more than the shape.
    QV_LOG(warning) << "The " << data.size() << " values of " << path << " do not fill " << rows
                    << " grid rows; they are written as one row.";
    writeOneDimensional(creator, path, data);
    return;
  }
  const hid_t file = fileOf(creator);
  const hdf5::Handle type = hdf5::typeOf<T>();
  const hsize_t dims[2] = {rows, data.size() / rows};
  const hdf5::Handle space = hdf5::checked(H5Screate_simple(2, dims, nullptr), H5Sclose, "Unable to create the dataspace");
  hdf5::Handle dataset =
      hdf5::checked(H5Dcreate2(file, path.c_str(), type.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                  H5Dclose, "Unable to create the dataset \"" + path + "\":");
  writeAll(dataset.id(), type.id(), data, H5S_ALL, H5S_ALL, path);
  dataset.close("Unable to write the dataset \"" + path + "\":");
}

template <typename T>
void createExtendibleDataset(HDF5FileCreator& creator, const std::string& path, const Column<T>& data) {
  const hid_t file = fileOf(creator);
  const hdf5::Handle type = hdf5::typeOf<T>();
  const hsize_t n = data.size();
  const hsize_t chunk = std::clamp<hsize_t>(n, 100, 100000);
  const hsize_t unlimited = H5S_UNLIMITED;
  const hdf5::Handle properties = hdf5::checked(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "Unable to create property list");
  hdf5::check(H5Pset_chunk(properties.id(), 1, &chunk), "Unable to set the chunk size");
  const hdf5::Handle space = hdf5::checked(H5Screate_simple(1, &n, &unlimited), H5Sclose, "Unable to create the dataspace");
  hdf5::Handle dataset =
      hdf5::checked(H5Dcreate2(file, path.c_str(), type.id(), space.id(), H5P_DEFAULT, properties.id(), H5P_DEFAULT),
                  H5Dclose, "Unable to create the dataset \"" + path + "\":");
  if (n != 0) {
    const hsize_t start = 0;
    hdf5::check(H5Sselect_hyperslab(space.id(), H5S_SELECT_SET, &start, nullptr, &n, nullptr),
              "Unable to select the hyperslab of " + path);
    writeAll(dataset.id(), type.id(), data, space.id(), space.id(), path);
  }
  dataset.close("Unable to write the dataset \"" + path + "\":");
}

template <typename T>
void appendToDataset(HDF5FileCreator& creator, const std::string& path, const Column<T>& data) {
  const hid_t file = fileOf(creator);
  hdf5::Handle dataset =
      hdf5::checked(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose, "Unable to open the dataset " + path);
  hsize_t dims[H5S_MAX_RANK] = {};
  {
    const hdf5::Handle space = hdf5::checked(H5Dget_space(dataset.id()), H5Sclose, "Unable to get DataSpace out of DataSet");
    if (H5Sget_simple_extent_dims(space.id(), dims, nullptr) < 1) hdf5::fail("Unable to get DataSpace out of DataSet");
  }
  const hsize_t offset = dims[0];
  const hsize_t n = data.size();
  const hsize_t extent = offset + n;
  hdf5::check(H5Dset_extent(dataset.id(), &extent), "Unable to resize the dataset " + path);
  if (n != 0) {
    const hdf5::Handle fileSpace =
        hdf5::checked(H5Dget_space(dataset.id()), H5Sclose, "Unable to get DataSpace out of DataSet");
    hdf5::check(H5Sselect_hyperslab(fileSpace.id(), H5S_SELECT_SET, &offset, nullptr, &n, nullptr),
              "Unable to select the hyperslab of " + path);
    const hdf5::Handle memorySpace =
        hdf5::checked(H5Screate_simple(1, &n, nullptr), H5Sclose, "Unable to create the dataspace");
    const hdf5::Handle type = hdf5::typeOf<T>();
    writeAll(dataset.id(), type.id(), data, fileSpace.id(), memorySpace.id(), path);
  }
  dataset.close("Unable to write the dataset \"" + path + "\":");
}

namespace {

// A new dataset for an in-place column, ready for its blocks: fixed and 1-D, or extendible, whose
// chunks are then written whole.
template <typename T>
Target newTarget(hid_t file, const std::string& path, const Column<T>& data, bool extendible) {
  const hdf5::Handle type = hdf5::typeOf<T>();
  const hsize_t n = data.size();
  const hsize_t unlimited = H5S_UNLIMITED;
  const hdf5::Handle properties = hdf5::checked(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "Unable to create property list");
  const hsize_t chunk = extendible ? std::clamp<hsize_t>(n, 100, 100000) : 0;
  if (extendible) hdf5::check(H5Pset_chunk(properties.id(), 1, &chunk), "Unable to set the chunk size");
  const hdf5::Handle links = hdf5::checked(H5Pcreate(H5P_LINK_CREATE), H5Pclose, "Unable to create property list");
  hdf5::check(H5Pset_create_intermediate_group(links.id(), 1), "Unable to set property list");
  const hdf5::Handle space =
      hdf5::checked(H5Screate_simple(1, &n, extendible ? &unlimited : nullptr), H5Sclose, "Unable to create the dataspace");
  hdf5::Handle dataset =
      hdf5::checked(H5Dcreate2(file, path.c_str(), type.id(), space.id(), links.id(), properties.id(), H5P_DEFAULT),
                  H5Dclose, "Unable to create the dataset \"" + path + "\":");
  Target target = targetOf(data, path, dataset.id());
  target.owned = std::move(dataset);
  target.chunk = chunk;
  return target;
}

}  // namespace

template <typename T>
void writeFieldMap(HDF5FileCreator& creator, const std::string& groupPath, const FieldMap<T>& fields, uint64_t rows,
                   PendingColumns* pending) {
  const hid_t file = fileOf(creator);
  if (!hdf5::exists(file, groupPath)) {
    hdf5::createGroups(file, groupPath);
  }
  const hdf5::Handle group = hdf5::openGroup(file, groupPath);
  for (const auto& [name, values] : fields) {
    const std::string path = groupPath + "/" + name;
    if constexpr (!std::is_same_v<T, std::string>) {
      const bool oneDimensional = rows <= 1 || creator.notChunked;
      if (pending != nullptr && values.base != nullptr && oneDimensional && !hdf5::exists(file, path) &&
          (pending->targets.empty() || pending->targets.front().count == values.size())) {
        pending->targets.push_back(newTarget(file, path, values, creator.notChunked));
        continue;
      }
    }
    if (!creator.notChunked) {
      writeDataset(creator, path, values, rows);
    } else if (hdf5::exists(file, path)) {
      appendToDataset(creator, path, values);
    } else {
      createExtendibleDataset(creator, path, values);
    }
  }
}

void writePending(HDF5FileCreator& creator, PendingColumns& pending) {
  if (pending.targets.empty()) return;
  const hid_t file = fileOf(creator);
  writeBlocks(pending.targets);
  // As a fixed dataset written by itself, each flushes the file once it is written.
  for (Target& target : pending.targets) {
    target.fileSpace.reset();
    target.owned.close("Unable to write the dataset \"" + target.path + "\":");
    if (target.chunk == 0) hdf5::check(H5Fflush(file, H5F_SCOPE_GLOBAL), "Unable to flush file " + hdf5::fileName(file));
  }
  pending.targets.clear();
}

#define QUVANE_HDF5_INSTANTIATE(T)                                                                          \
  template void writeFieldMap<T>(HDF5FileCreator&, const std::string&, const FieldMap<T>&, uint64_t,         \
                                 PendingColumns*);                                                          \
  template void writeDataset<T>(HDF5FileCreator&, const std::string&, const Column<T>&, uint64_t);      \
  template void createExtendibleDataset<T>(HDF5FileCreator&, const std::string&, const Column<T>&);     \
  template void appendToDataset<T>(HDF5FileCreator&, const std::string&, const Column<T>&);
QUVANE_HDF5_INSTANTIATE(float)
QUVANE_HDF5_INSTANTIATE(double)
QUVANE_HDF5_INSTANTIATE(uint8_t)
QUVANE_HDF5_INSTANTIATE(uint16_t)
QUVANE_HDF5_INSTANTIATE(uint32_t)
QUVANE_HDF5_INSTANTIATE(uint64_t)
QUVANE_HDF5_INSTANTIATE(int16_t)
QUVANE_HDF5_INSTANTIATE(int32_t)
QUVANE_HDF5_INSTANTIATE(int64_t)
QUVANE_HDF5_INSTANTIATE(std::string)
#undef QUVANE_HDF5_INSTANTIATE

}  // namespace quvane::hdf5
