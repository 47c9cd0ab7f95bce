#include "quvane/files_hdf5/hdf5_file_creator.hpp"

#include <cstddef>
#include <ctime>
#include <cstdio>

#include <boost/filesystem/path.hpp>

#include "h5_layer.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_waves.hpp"

namespace quvane {
namespace {

// The "chunkheader" record; the layout (offsets and padding) is part of the file format.
struct ChunkHeaderRecord {
  uint32_t activerow;
  uint32_t padding0;
  double bandwidth;
  uint64_t unused;
  double center;
  uint64_t changedtimestamp;
  uint64_t chunksizebytes;
  uint32_t color;
  uint32_t padding1;
  uint64_t createdtimestamp;
  uint8_t dataloss;
  uint8_t padding2[3];
  uint32_t flags;
  double gridcoldelta;
  double gridcoloffset;
  uint32_t gridcols;
  uint32_t griddirection;
  uint32_t gridmode;
  uint32_t gridoperation;
  uint32_t gridrepetitions;
  uint32_t padding3;
  double gridrowdelta;
  double gridrowoffset;
  uint32_t gridrows;
  uint32_t groupindex;
  uint64_t mindelta;
  uint32_t moduleflags;
  uint32_t padding4;
  const char* name;
  double nenbw;
  uint8_t ratechange;
  uint8_t padding5[3];
  uint32_t status;
  uint64_t systemtime;
  uint64_t trigger;
  uint64_t triggernumber;
};
static_assert(sizeof(ChunkHeaderRecord) == 200);
static_assert(offsetof(ChunkHeaderRecord, center) == 24 && offsetof(ChunkHeaderRecord, dataloss) == 64);
static_assert(offsetof(ChunkHeaderRecord, flags) == 68 && offsetof(ChunkHeaderRecord, gridrowdelta) == 112);
static_assert(offsetof(ChunkHeaderRecord, name) == 152 && offsetof(ChunkHeaderRecord, status) == 172);
static_assert(offsetof(ChunkHeaderRecord, triggernumber) == 192);

struct SweeperHeaderRecord {
  uint64_t samplecount;
  uint8_t flags;
  uint8_t sampleformat;
  uint8_t sweepmode;
  uint8_t bandwidthmode;
  uint8_t padding[4];
};
static_assert(sizeof(SweeperHeaderRecord) == 16);

hdf5::Handle compoundType(size_t size) {
  return hdf5::checked(H5Tcreate(H5T_COMPOUND, size), H5Tclose, "Unable to create the compound type");
}

void insert(const hdf5::Handle& type, const char* name, size_t offset, hid_t member) {
  hdf5::check(H5Tinsert(type.id(), name, offset, member), std::string("Unable to insert the member ") + name);
}

#define QUVANE_MEMBER(type, record, field, member) insert(type, #field, offsetof(record, field), member)

hdf5::Handle makeChunkHeaderType() {
  hdf5::Handle type = compoundType(sizeof(ChunkHeaderRecord));
  const hdf5::Handle name = hdf5::checked(H5Tcopy(H5T_C_S1), H5Tclose, "Unable to copy the string type");
  hdf5::check(H5Tset_size(name.id(), H5T_VARIABLE), "Unable to size the string type");
  using R = ChunkHeaderRecord;
  QUVANE_MEMBER(type, R, activerow, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, bandwidth, H5T_NATIVE_DOUBLE);
  QUVANE_MEMBER(type, R, center, H5T_NATIVE_DOUBLE);
  QUVANE_MEMBER(type, R, changedtimestamp, H5T_NATIVE_ULLONG);
  QUVANE_MEMBER(type, R, chunksizebytes, H5T_NATIVE_ULLONG);
  QUVANE_MEMBER(type, R, color, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, createdtimestamp, H5T_NATIVE_ULLONG);
  QUVANE_MEMBER(type, R, dataloss, H5T_NATIVE_UCHAR);
  QUVANE_MEMBER(type, R, flags, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, gridcoldelta, H5T_NATIVE_DOUBLE);
  QUVANE_MEMBER(type, R, gridcoloffset, H5T_NATIVE_DOUBLE);
  QUVANE_MEMBER(type, R, gridcols, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, griddirection, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, gridmode, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, gridoperation, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, gridrepetitions, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, gridrowdelta, H5T_NATIVE_DOUBLE);
  QUVANE_MEMBER(type, R, gridrowoffset, H5T_NATIVE_DOUBLE);
  QUVANE_MEMBER(type, R, gridrows, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, groupindex, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, mindelta, H5T_NATIVE_ULLONG);
  QUVANE_MEMBER(type, R, moduleflags, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, name, name.id());
  QUVANE_MEMBER(type, R, nenbw, H5T_NATIVE_DOUBLE);
  QUVANE_MEMBER(type, R, ratechange, H5T_NATIVE_UCHAR);
  QUVANE_MEMBER(type, R, status, H5T_NATIVE_UINT);
  QUVANE_MEMBER(type, R, systemtime, H5T_NATIVE_ULLONG);
  QUVANE_MEMBER(type, R, trigger, H5T_NATIVE_ULLONG);
  QUVANE_MEMBER(type, R, triggernumber, H5T_NATIVE_ULLONG);
  return type;
}

hdf5::Handle makeSweeperHeaderType() {
  hdf5::Handle type = compoundType(sizeof(SweeperHeaderRecord));
  using R = SweeperHeaderRecord;
  QUVANE_MEMBER(type, R, samplecount, H5T_NATIVE_ULLONG);
  QUVANE_MEMBER(type, R, flags, H5T_NATIVE_UCHAR);
  QUVANE_MEMBER(type, R, sampleformat, H5T_NATIVE_UCHAR);
  QUVANE_MEMBER(type, R, sweepmode, H5T_NATIVE_UCHAR);
  QUVANE_MEMBER(type, R, bandwidthmode, H5T_NATIVE_UCHAR);
  return type;
}

#undef QUVANE_MEMBER

void writeRecord(hid_t file, const std::string& path, const hdf5::Handle& type, const void* record) {
  const hsize_t one = 1;
  const hdf5::Handle space = hdf5::checked(H5Screate_simple(1, &one, &one), H5Sclose, "Unable to create the dataspace");
  hdf5::Handle dataset =
      hdf5::checked(H5Dcreate2(file, path.c_str(), type.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                  H5Dclose, "Unable to create the dataset \"" + path + "\":");
  hdf5::check(H5Dwrite(dataset.id(), type.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, record),
            "Unable to write the dataset \"" + path + "\":");
  dataset.close("Unable to write the dataset \"" + path + "\":");
}

std::string creationDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64] = {};
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);  // asctime's form, no line break
  return text;
}

std::string twoDigits(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%02llu", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

struct HDF5FileCreator::OpenFile {
  hdf5::Handle handle;
};

HDF5FileCreator::HDF5FileCreator(std::string directory, std::string baseName, uint64_t sequenceNumber,
                                 std::string fileName_, uint64_t fileIndex, bool advance, std::string moduleName,
                                 DeviceType deviceType)
    : SaveFileBase("", std::move(directory), std::move(baseName), "h5"), fileName(std::move(fileName_)) {
  SaveFileBase::startSequence(sequenceNumber);
  setFileIndex(fileIndex);
  setTruncate(!advance);  // no effect on the HDF5 file, which is always opened without truncation
  const Version& version = Version::current();
  const std::string release = twoDigits(version.major()) + "." + twoDigits(version.minor());
  rootAttributes_ = {
      {"module", std::move(moduleName)},
      {"devicetype", deviceType.toString()},
      {"author", "file created by Tessora, Quvane"},
      {"file creation date", creationDate()},
      {"Tessora Release", release},
      {"Tessora Version", release + "." + std::to_string(version.build())},
      {"Tessora HDF5 Version", "1.0"},
  };
}

HDF5FileCreator::~HDF5FileCreator() = default;

std::string HDF5FileCreator::sequenceFolder() const {
  return (boost::filesystem::path(directory()) / subFolderName()).string();
}

// The file is named by the save's base name, not by a node path as the per-node files are.
std::string HDF5FileCreator::filePath() const {
  return (boost::filesystem::path(sequenceFolder()) / makeNumberedFileName(fileName, fileIndex(), extension_)).string();
}

void HDF5FileCreator::startSequence(uint64_t sequence) {
  if (sequence == sequenceNumber()) return;
  closeFile();
  SaveFileBase::startSequence(sequence);
}

void HDF5FileCreator::openFile() {
  closeFile();
  auto file = std::make_unique<OpenFile>();
  file->handle = hdf5::openOrCreateFile(filePath());
  file_ = std::move(file);
}

void HDF5FileCreator::closeFile() {
  const std::unique_ptr<OpenFile> file = std::move(file_);
  if (file) file->handle.close("Unable to write the file " + hdf5::fileName(file->handle.id()));
}

bool HDF5FileCreator::isOpen() const noexcept { return file_ != nullptr; }

int64_t HDF5FileCreator::fileId() const noexcept { return file_ ? file_->handle.id() : H5I_INVALID_HID; }

void HDF5FileCreator::writeChunkHeader(const ChunkHeader& header, const ContinuousTime& chunkState,
                                       const std::string& groupPath) {
  const std::string path = groupPath + "/chunkheader";
  if (hdf5::exists(fileId(), path)) return;
  ChunkHeaderRecord record{};
  record.activerow = header.history_active_row;
  record.bandwidth = header.grid_bandwidth;
  record.center = header.grid_center;
  record.changedtimestamp = header.changed_timestamp;
  record.chunksizebytes = header.chunk_size_bytes;
  record.color = header.history_color;
  record.createdtimestamp = header.created_timestamp;
  record.dataloss = chunkState.data_loss ? 1 : 0;
  record.flags = header.flags;
  record.gridcoldelta = header.grid_col_delta;
  record.gridcoloffset = header.grid_col_offset;
  record.gridcols = header.grid_columns;
  record.griddirection = header.grid_direction;
  record.gridmode = header.grid_mode;
  record.gridoperation = header.grid_operation;
  record.gridrepetitions = header.grid_repetitions;
  record.gridrowdelta = header.grid_row_delta;
  record.gridrowoffset = header.grid_row_offset;
  record.gridrows = header.grid_rows;
  record.groupindex = header.history_group_ndex;
  record.mindelta = chunkState.min_delta;
  record.moduleflags = header.module_flags;
  record.name = header.history_name.c_str();
  record.nenbw = header.grid_nenbw;
  record.ratechange = chunkState.rate_change ? 1 : 0;
  record.status = header.history_status;
  record.systemtime = header.system_time;
  record.trigger = chunkState.trigger;
  record.triggernumber = header.sw_trigger_number;
  writeRecord(fileId(), path, makeChunkHeaderType(), &record);
}

void HDF5FileCreator::writeSweeperHeader(const CoreSweeperWaveHeader& header, const std::string& groupPath) {
  const std::string path = groupPath + "/sweeperheader";
  if (hdf5::exists(fileId(), path)) return;
  SweeperHeaderRecord record{};
  record.samplecount = header.samplecount;
  record.flags = header.flags;
  record.sampleformat = header.sampleformat;
  record.sweepmode = header.sweepmode;
  record.bandwidthmode = header.bandwidthmode;
  writeRecord(fileId(), path, makeSweeperHeaderType(), &record);
}

void HDF5FileCreator::writeNodeAttributes(const std::string& groupPath, const std::string& typeName,
                                          double timeBase) {
  const hdf5::Handle group = hdf5::openGroup(fileId(), groupPath);
  if (typeName.empty() || hdf5::hasAttribute(group.id(), "nodetype")) return;
  hdf5::writeTextAttribute(group.id(), "nodetype", typeName);
  hdf5::writeDoubleAttribute(group.id(), "timebase", timeBase);
}

void HDF5FileCreator::writeRootAttributes() {
  const hdf5::Handle root = hdf5::openGroup(fileId(), "/");
  for (const auto& [name, value] : rootAttributes_) {
    if (!hdf5::hasAttribute(root.id(), name)) hdf5::writeTextAttribute(root.id(), name, value);
  }
}

}  // namespace quvane
