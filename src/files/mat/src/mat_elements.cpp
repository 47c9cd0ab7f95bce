#include "quvane/files_mat/mat_elements.hpp"

#include <zlib.h>

#include <algorithm>
#include <istream>
#include <ostream>

#include "mat_io.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

using detail::readBytes;
using detail::readWord;
using detail::skipBytes;
using detail::writeBytes;
using detail::writeWord;
using detail::writeZeros;

std::ostream& dataTypeName(std::ostream& stream, uint32_t type) {
  switch (type) {
    case miINT8: return stream << "miINT8";
    case miUINT8: return stream << "miUINT8";
    case miINT16: return stream << "miINT16";
    case miUINT16: return stream << "miUINT16";
    case miINT32: return stream << "miINT32";
    case miUINT32: return stream << "miUINT32";
    case miSINGLE: return stream << "miSINGLE";
    case miDOUBLE: return stream << "miDOUBLE";
    case miINT64: return stream << "miINT64";
    case miUINT64: return stream << "miUINT64";
    case miMATRIX: return stream << "miMATRIX";
    case miCOMPRESSED: return stream << "miCOMPRESSED";
    case miUTF8: return stream << "miUTF8";
    case miUTF16: return stream << "miUTF16";
    case miUTF32: return stream << "miUTF32";
    default: return stream << "Illegal type";
  }
}

std::ostream& arrayClassName(std::ostream& stream, uint32_t arrayClass) {
  static constexpr const char* kNames[] = {
      "mxCELL_CLASS",  "mxSTRUCT_CLASS", "mxOBJECT_CLASS", "mxCHAR_CLASS",   "mxSPARSE_CLASS",
      "mxDOUBLE_CLASS", "mxSINGLE_CLASS", "mxINT8_CLASS",   "mxUINT8_CLASS",  "mxINT16_CLASS",
      "mxUINT16_CLASS", "mxINT32_CLASS",  "mxUINT32_CLASS", "mxINT64_CLASS",  "mxUINT64_CLASS"};
  if (arrayClass >= 1 && arrayClass <= 15) {
    return stream << kNames[arrayClass - 1];
  }
  return stream << "Illegal type";
}

MATTag MATTag::small(uint32_t dataType, uint32_t byteCount, uint32_t data) noexcept {
  return MATTag{(byteCount << 16) | dataType, data, true, data};
}

MATBase::~MATBase() = default;

void MATBase::write(std::ostream& stream) const {
  serialize(stream);
}

void MATBase::updateName(const std::string&) {}

void writeTag(std::ostream& stream, const MATTag& tag) {
  writeWord(stream, tag.type);
  writeWord(stream, tag.bytes);
}

void readTag(MATTag& tag, std::istream& stream) {
  const uint32_t w0 = readWord(stream, "an element tag");
  const uint32_t w1 = readWord(stream, "an element tag");
  if (w0 >= 0x10000u) {
    tag.compressed = true;
    tag.data = w1;
    tag.bytes = w0 >> 16;
    tag.type = w0 & 0xFFFFu;
  } else {
    tag.type = w0;
    tag.bytes = w1;
  }
  QV_LOG(status) << "Deserialized MATTag: Type: ", dataTypeName(qvLogRecord_.stream(), tag.type)
                 << ", bytes: " << tag.bytes << ", compressed: " << (tag.compressed ? 1 : 0)
                 << ", zipped: " << (tag.type == miCOMPRESSED ? 1 : 0) << ".";
}

uint64_t elementSize(const MATBase& element) {
  uint64_t size = 8 + element.dataSize();
  for (const auto& child : element.children) {
    size += elementSize(*child);
  }
  return size + matPadding(size);
}

// ---- sub-elements ------------------------------------------------------------------------------

MATDimension::MATDimension() : MATBase(MATTag{miINT32, 8, false, 0}) {}

MATDimension::MATDimension(int32_t rowCount, int32_t columnCount)
    : MATBase(MATTag{miINT32, 8, false, 0}), rows(rowCount), columns(columnCount) {}

void MATDimension::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  writeBytes(stream, &rows, 4);
  writeBytes(stream, &columns, 4);
}

void MATDimension::deserialize(std::istream& stream) {
  QV_LOG(status) << "Deserializing MATDimensions.";
  readTag(tag, stream);
  if (tag.compressed) {
    QV_THROW(QVException("Malformed MAT data: array dimensions in the small element form."));
  }
  if (tag.type != miINT32 || tag.bytes < 8 || tag.bytes % 4 != 0) {
    QV_THROW(QVException("Malformed MAT data: array dimensions of type " + std::to_string(tag.type) + " with " +
                         std::to_string(tag.bytes) + " bytes; expected miINT32 with 8 or more bytes."));
  }
  rows = static_cast<int32_t>(readWord(stream, "the dimensions"));
  columns = static_cast<int32_t>(readWord(stream, "the dimensions"));
  // Trailing extents of 1 change nothing; anything else cannot be held in two dimensions.
  for (uint32_t i = 2; i < tag.bytes / 4; ++i) {
    const uint32_t extent = readWord(stream, "the dimensions");
    if (extent != 1) {
      QV_THROW(QVException("Arrays of more than two dimensions are not supported (extent " + std::to_string(i + 1) +
                           " is " + std::to_string(extent) + ")."));
    }
  }
  skipBytes(stream, matPadding(tag.bytes), "the padding of the dimensions");
  if (rows < 0 || columns < 0) {
    QV_THROW(QVException("Malformed MAT data: negative array dimensions " + std::to_string(rows) + " x " +
                         std::to_string(columns) + "."));
  }
  tag.bytes = 8;
}

MATName::MATName() : MATBase(MATTag{miINT8, 0, false, 0}) {}

MATName::MATName(const std::string& name) : MATName() {
  updateName(name);
}

void MATName::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  if (!text.empty()) {
    writeBytes(stream, text.data(), text.size());
    writeZeros(stream, padding);
  }
}

void MATName::deserialize(std::istream& stream) {
  QV_LOG(status) << "Deserializing MATName.";
  readTag(tag, stream);
  if (tag.compressed) {
    // The small form holds at most 4 characters in its data word.
    const uint32_t count = std::min<uint32_t>(tag.bytes, 4);
    text.assign(reinterpret_cast<const char*>(&tag.data), count);
    padding = 0;
    return;
  }
  text.resize(0);
  detail::requireBytes(stream, tag.bytes, "an array name");
  text.resize(tag.bytes);
  readBytes(stream, text.data(), tag.bytes, "an array name");
  padding = matPadding(tag.bytes);
  skipBytes(stream, padding, "the padding of an array name");
}

void MATName::updateName(const std::string& name) {
  text = name;
  std::replace(text.begin(), text.end(), '.', '_');
  padding = matPadding(text.size());
}

MATFlags::MATFlags() : MATBase(MATTag{miUINT32, 8, false, 0}) {}

MATFlags::MATFlags(uint32_t word)
    : MATBase(MATTag{miUINT32, 8, false, 0}),
      flagsWord(word),
      complex((word & kMATComplexFlag) != 0),
      global((word & kMATGlobalFlag) != 0),
      logical((word & kMATLogicalFlag) != 0) {}

void MATFlags::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  writeWord(stream, flagsWord);
  writeWord(stream, reservedWord);
}

void MATFlags::deserialize(std::istream& stream) {
  readTag(tag, stream);
  if (tag.compressed || tag.bytes != 8) {
    QV_THROW(QVException("Malformed MAT data: array flags with " + std::to_string(tag.bytes) +
                         " bytes; expected 8."));
  }
  flagsWord = readWord(stream, "the array flags");
  reservedWord = readWord(stream, "the array flags");
  complex = (flagsWord & kMATComplexFlag) != 0;
  global = (flagsWord & kMATGlobalFlag) != 0;
  logical = (flagsWord & kMATLogicalFlag) != 0;
  QV_LOG(status) << "Deserialized MATFlags: Type: ", arrayClassName(qvLogRecord_.stream(), arrayClass())
                 << ", complex: " << complex << ", global: " << global << ", logical: " << logical << ".";
}

// ---- numeric elements --------------------------------------------------------------------------

namespace {

template <typename T>
constexpr uint32_t numericType() {
  if constexpr (std::is_same_v<T, signed char>) return miINT8;
  if constexpr (std::is_same_v<T, unsigned char>) return miUINT8;
  if constexpr (std::is_same_v<T, short>) return miINT16;
  if constexpr (std::is_same_v<T, unsigned short>) return miUINT16;
  if constexpr (std::is_same_v<T, int>) return miINT32;
  if constexpr (std::is_same_v<T, unsigned int>) return miUINT32;
  if constexpr (std::is_same_v<T, float>) return miSINGLE;
  if constexpr (std::is_same_v<T, double>) return miDOUBLE;
  if constexpr (std::is_same_v<T, long long>) return miINT64;
  if constexpr (std::is_same_v<T, unsigned long long>) return miUINT64;
  return 0;
}

}  // namespace

uint64_t valueSize(const MATTag& tag) {
  switch (tag.dataType()) {
    case miINT8:
    case miUINT8: return 1;
    case miINT16:
    case miUINT16: return 2;
    case miINT32:
    case miUINT32:
    case miSINGLE: return 4;
    case miDOUBLE:
    case miINT64:
    case miUINT64: return 8;
    default: QV_THROW(QVException("Not supported data type for numeric element."));
  }
}

template <typename T>
MATNumeric<T>::MATNumeric() : MATBase(MATTag{numericType<T>(), 0, false, 0}) {}

template <typename T>
void MATNumeric<T>::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  if (!values.empty()) {
    writeBytes(stream, values.data(), std::min<uint64_t>(byteCount, values.size() * sizeof(T)));
  }
  writeZeros(stream, padding);
}

template <typename T>
void MATNumeric<T>::deserialize(std::istream& stream) {
  QV_LOG(status) << "Deserializing MATNumeric.";
  readTag(tag, stream);
  const uint64_t size = valueSize(tag);
  if (tag.compressed) {
    // Never more than the four data bytes hold.
    const uint64_t count = std::min<uint64_t>(tag.bytes, 4) / size;
    values.assign(count, T{});
    if (count != 0) {
      std::memcpy(values.data(), &tag.data, count * sizeof(T));
    }
    return;
  }
  const uint64_t count = tag.bytes / size;
  detail::requireBytes(stream, tag.bytes, "a numeric element");
  values.assign(count, T{});
  readBytes(stream, values.data(), count * sizeof(T), "a numeric element");
  // Bytes that make no whole value are skipped with the padding.
  padding = matPadding(tag.bytes);
  skipBytes(stream, tag.bytes - count * sizeof(T) + padding, "the padding of a numeric element");
}

template class MATNumeric<signed char>;
template class MATNumeric<unsigned char>;
template class MATNumeric<short>;
template class MATNumeric<unsigned short>;
template class MATNumeric<int>;
template class MATNumeric<unsigned int>;
template class MATNumeric<float>;
template class MATNumeric<double>;
template class MATNumeric<long long>;
template class MATNumeric<unsigned long long>;

// ---- compression -------------------------------------------------------------------------------

void decompressVector(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint64_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    QV_THROW(QVAPIException("InflateInit failed while decompressing."));
  }
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  std::vector<uint8_t> buffer(32768);
  int result = Z_OK;
  bool tooLarge = false;
  while (result == Z_OK) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&zs, Z_NO_FLUSH);
    const uint64_t produced = zs.total_out - output.size();
    if (zs.total_out > limit) {
      tooLarge = true;
      break;
    }
    output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
  }
  const std::string message = zs.msg != nullptr ? zs.msg : "";
  inflateEnd(&zs);
  if (tooLarge) {
    QV_THROW(QVAPIException("Error during zlib decompression: the data inflates to more than " +
                            std::to_string(limit) + " bytes."));
  }
  if (result != Z_STREAM_END) {
    QV_THROW(QVAPIException("Error during zlib decompression: (" + std::to_string(result) + ") " + message));
  }
}

void compressVector(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
  uLongf size = compressBound(static_cast<uLong>(input.size()));
  output.resize(size);
  const int result = compress2(output.data(), &size, input.data(), static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION);
  if (result != Z_OK) {
    QV_THROW(QVAPIException("Error during zlib compression: (" + std::to_string(result) + ")"));
  }
  output.resize(size);
}

}  // namespace quvane
