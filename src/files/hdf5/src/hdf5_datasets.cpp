#include "hdf5_datasets.hpp"

#include <algorithm>
#include <cstring>

#include "h5_layer.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane::hdf5 {
namespace {

std::string where(const HDF5FileCreator& creator, const std::string& path) {
  return "\nPath: " + path + "\nFilename: " + h5::fileName(static_cast<hid_t>(creator.fileId()));
}

hid_t fileOf(const HDF5FileCreator& creator) {
  if (!creator.isOpen()) {
    QV_THROW(QVException("No HDF5 file is open for writing.", QV_ERROR_FILE));
  }
  return static_cast<hid_t>(creator.fileId());
}

template <typename T>
void writeAll(hid_t dataset, hid_t type, const Column<T>& data, hid_t fileSpace, hid_t memorySpace,
              const std::string& path) {
  if (data.size() == 0) return;
  if (data.base == nullptr) {
    const h5::WriteBuffer<T> buffer(data.values);
    h5::check(H5Dwrite(dataset, type, memorySpace, fileSpace, H5P_DEFAULT, buffer.data),
              "Unable to write the dataset \"" + path + "\":");
    return;
  }
  const size_t size = H5Tget_size(data.memoryType);
  const hsize_t n = data.size();
  if (fileSpace == H5S_ALL) {
    // A contiguous dataset takes the field's elements, one every `stride` bytes, in one write.
    const hsize_t step = data.stride / size;
    const hsize_t extent = (n - 1) * step + 1;
    const hsize_t start = 0;
    const h5::Handle fields = h5::checked(H5Screate_simple(1, &extent, nullptr), H5Sclose, "Unable to create the dataspace");
    h5::check(H5Sselect_hyperslab(fields.id(), H5S_SELECT_SET, &start, &step, &n, nullptr),
              "Unable to select the fields of " + path);
    h5::check(H5Dwrite(dataset, data.memoryType, fields.id(), H5S_ALL, H5P_DEFAULT, data.base),
              "Unable to write the dataset \"" + path + "\":");
    return;
  }
  // Chunked storage: a strided selection costs the library a pass per storage chunk, so the
  // fields are gathered slice by slice into a small buffer and written at the selected offset.
  hsize_t offset = 0;
  {
    hsize_t end = 0;
    h5::check(H5Sget_select_bounds(fileSpace, &offset, &end), "Unable to read the selection of " + path);
  }
  constexpr hsize_t kSlice = 1 << 16;
  std::vector<unsigned char> buffer(std::min(n, kSlice) * size);
  const auto* records = static_cast<const unsigned char*>(data.base);
  for (hsize_t done = 0; done < n;) {
    const hsize_t length = std::min(kSlice, n - done);
    for (hsize_t k = 0; k < length; ++k) {
      std::memcpy(buffer.data() + k * size, records + (done + k) * data.stride, size);
    }
    const hsize_t at = offset + done;
    h5::check(H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, &at, nullptr, &length, nullptr),
              "Unable to select the hyperslab of " + path);
    const h5::Handle slice = h5::checked(H5Screate_simple(1, &length, nullptr), H5Sclose, "Unable to create the dataspace");
    h5::check(H5Dwrite(dataset, data.memoryType, slice.id(), fileSpace, H5P_DEFAULT, buffer.data()),
              "Unable to write the dataset \"" + path + "\":");
    done += length;
  }
}

template <typename T>
void writeOneDimensional(HDF5FileCreator& creator, const std::string& path, const Column<T>& data) {
  const hid_t file = fileOf(creator);
  const h5::Handle type = h5::typeOf<T>();
  const hsize_t n = data.size();
  h5::Handle dataset;
  if (h5::exists(file, path)) {
    H5O_info_t info{};
    h5::check(H5Oget_info_by_name(file, path.c_str(), &info, H5P_DEFAULT), "Unable to open the dataset " + path);
    if (info.type != H5O_TYPE_DATASET) {
      QV_THROW(QVException("H5Easy: path exists, but does not correspond to a Dataset. Dump not possible." +
                               where(creator, path),
                           QV_ERROR_FILE));
    }
    dataset = h5::checked(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose, "Unable to open the dataset " + path);
    const h5::Handle space = h5::checked(H5Dget_space(dataset.id()), H5Sclose, "Unable to get DataSpace out of DataSet");
    hsize_t dims[H5S_MAX_RANK] = {};
    const int rank = H5Sget_simple_extent_dims(space.id(), dims, nullptr);
    if (rank != 1 || dims[0] != n) {
      QV_THROW(QVException("H5Easy::dump: Inconsistent dimensions" + where(creator, path), QV_ERROR_FILE));
    }
  } else {
    const h5::Handle links = h5::checked(H5Pcreate(H5P_LINK_CREATE), H5Pclose, "Unable to create property list");
    h5::check(H5Pset_create_intermediate_group(links.id(), 1), "Unable to set property list");
    const h5::Handle space = h5::checked(H5Screate_simple(1, &n, nullptr), H5Sclose, "Unable to create the dataspace");
    dataset = h5::checked(H5Dcreate2(file, path.c_str(), type.id(), space.id(), links.id(), H5P_DEFAULT, H5P_DEFAULT),
                          H5Dclose, "Unable to create the dataset \"" + path + "\":");
  }
  writeAll(dataset.id(), type.id(), data, H5S_ALL, H5S_ALL, path);
  dataset.close("Unable to write the dataset \"" + path + "\":");
  h5::check(H5Fflush(file, H5F_SCOPE_GLOBAL), "Unable to flush file " + h5::fileName(file));
}

}  // namespace

bool objectExists(const HDF5FileCreator& creator, const std::string& path) {
  return h5::exists(fileOf(creator), path);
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
  const h5::Handle type = h5::typeOf<T>();
  const hsize_t dims[2] = {rows, data.size() / rows};
  const h5::Handle space = h5::checked(H5Screate_simple(2, dims, nullptr), H5Sclose, "Unable to create the dataspace");
  h5::Handle dataset =
      h5::checked(H5Dcreate2(file, path.c_str(), type.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                  H5Dclose, "Unable to create the dataset \"" + path + "\":");
  writeAll(dataset.id(), type.id(), data, H5S_ALL, H5S_ALL, path);
  dataset.close("Unable to write the dataset \"" + path + "\":");
}

template <typename T>
void createExtendibleDataset(HDF5FileCreator& creator, const std::string& path, const Column<T>& data) {
  const hid_t file = fileOf(creator);
  const h5::Handle type = h5::typeOf<T>();
  const hsize_t n = data.size();
  const hsize_t chunk = std::clamp<hsize_t>(n, 100, 100000);
  const hsize_t unlimited = H5S_UNLIMITED;
  const h5::Handle properties = h5::checked(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "Unable to create property list");
  h5::check(H5Pset_chunk(properties.id(), 1, &chunk), "Unable to set the chunk size");
  const h5::Handle space = h5::checked(H5Screate_simple(1, &n, &unlimited), H5Sclose, "Unable to create the dataspace");
  h5::Handle dataset =
      h5::checked(H5Dcreate2(file, path.c_str(), type.id(), space.id(), H5P_DEFAULT, properties.id(), H5P_DEFAULT),
                  H5Dclose, "Unable to create the dataset \"" + path + "\":");
  if (n != 0) {
    const hsize_t start = 0;
    h5::check(H5Sselect_hyperslab(space.id(), H5S_SELECT_SET, &start, nullptr, &n, nullptr),
              "Unable to select the hyperslab of " + path);
    writeAll(dataset.id(), type.id(), data, space.id(), space.id(), path);
  }
  dataset.close("Unable to write the dataset \"" + path + "\":");
}

template <typename T>
void appendToDataset(HDF5FileCreator& creator, const std::string& path, const Column<T>& data) {
  const hid_t file = fileOf(creator);
  h5::Handle dataset =
      h5::checked(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose, "Unable to open the dataset " + path);
  hsize_t dims[H5S_MAX_RANK] = {};
  {
    const h5::Handle space = h5::checked(H5Dget_space(dataset.id()), H5Sclose, "Unable to get DataSpace out of DataSet");
    if (H5Sget_simple_extent_dims(space.id(), dims, nullptr) < 1) h5::fail("Unable to get DataSpace out of DataSet");
  }
  const hsize_t offset = dims[0];
  const hsize_t n = data.size();
  const hsize_t extent = offset + n;
  h5::check(H5Dset_extent(dataset.id(), &extent), "Unable to resize the dataset " + path);
  if (n != 0) {
    const h5::Handle fileSpace =
        h5::checked(H5Dget_space(dataset.id()), H5Sclose, "Unable to get DataSpace out of DataSet");
    h5::check(H5Sselect_hyperslab(fileSpace.id(), H5S_SELECT_SET, &offset, nullptr, &n, nullptr),
              "Unable to select the hyperslab of " + path);
    const h5::Handle memorySpace =
        h5::checked(H5Screate_simple(1, &n, nullptr), H5Sclose, "Unable to create the dataspace");
    const h5::Handle type = h5::typeOf<T>();
    writeAll(dataset.id(), type.id(), data, fileSpace.id(), memorySpace.id(), path);
  }
  dataset.close("Unable to write the dataset \"" + path + "\":");
}

template <typename T>
void writeFieldMap(HDF5FileCreator& creator, const std::string& groupPath, const FieldMap<T>& fields, uint64_t rows) {
  const hid_t file = fileOf(creator);
  if (!h5::exists(file, groupPath)) {
    h5::createGroups(file, groupPath);
  }
  const h5::Handle group = h5::openGroup(file, groupPath);
  for (const auto& [name, values] : fields) {
    const std::string path = groupPath + "/" + name;
    if (!creator.notChunked) {
      writeDataset(creator, path, values, rows);
    } else if (h5::exists(file, path)) {
      appendToDataset(creator, path, values);
    } else {
      createExtendibleDataset(creator, path, values);
    }
  }
}

#define QUVANE_HDF5_INSTANTIATE(T)                                                                          \
  template void writeFieldMap<T>(HDF5FileCreator&, const std::string&, const FieldMap<T>&, uint64_t);        \
  template void writeDataset<T>(HDF5FileCreator&, const std::string&, const Column<T>&, uint64_t);      \
  template void createExtendibleDataset<T>(HDF5FileCreator&, const std::string&, const Column<T>&);     \
  template void appendToDataset<T>(HDF5FileCreator&, const std::string&, const Column<T>&);
QUVANE_HDF5_INSTANTIATE(float)
QUVANE_HDF5_INSTANTIATE(double)
QUVANE_HDF5_INSTANTIATE(uint8_t)
QUVANE_HDF5_INSTANTIATE(uint16_t)
QUVANE_HDF5_INSTANTIATE(uint32_t)
QUVANE_HDF5_INSTANTIATE(uint64_t)
QUVANE_HDF5_INSTANTIATE(int32_t)
QUVANE_HDF5_INSTANTIATE(int64_t)
QUVANE_HDF5_INSTANTIATE(std::string)
#undef QUVANE_HDF5_INSTANTIATE

}  // namespace quvane::hdf5
