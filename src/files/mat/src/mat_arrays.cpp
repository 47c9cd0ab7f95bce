#include <algorithm>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "mat_io.hpp"
#include "quvane/files_mat/mat_elements.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane {

using detail::readBytes;
using detail::skipBytes;
using detail::writeBytes;
using detail::writeZeros;

namespace {

struct ClassStorage {
  uint32_t dataType;
  uint64_t width;
};

ClassStorage classStorage(uint32_t arrayClass) {
  switch (arrayClass) {
    case mxCHAR_CLASS:
    case mxINT8_CLASS: return {miINT8, 1};
    case mxDOUBLE_CLASS: return {miDOUBLE, 8};
    case mxSINGLE_CLASS: return {miSINGLE, 4};
    case mxUINT8_CLASS: return {miUINT8, 1};
    case mxINT16_CLASS: return {miINT16, 2};
    case mxUINT16_CLASS: return {miUINT16, 2};
    case mxINT32_CLASS: return {miINT32, 4};
    case mxUINT32_CLASS: return {miUINT32, 4};
    case mxINT64_CLASS: return {miINT64, 8};
    case mxUINT64_CLASS: return {miUINT64, 8};
    default: QV_THROW(QVException("Not supported data type for matrix."));
  }
}

// Byte counts and extents are 32-bit fields of the format; a larger value would be cut and the
// file would read as something else.
uint32_t checkedCount(uint64_t count, const char* what) {
  if (count > std::numeric_limits<uint32_t>::max()) {
    QV_THROW(QVException(std::string("MAT element too large: ") + what + " of " + std::to_string(count) +
                         " exceeds the format's limit of 4294967295."));
  }
  return static_cast<uint32_t>(count);
}

bool allZero(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return floatEqual(v, 0.0); });
}

void appendArrayHead(MATBase& element, uint32_t flagsWord, uint64_t rows, uint64_t columns, const std::string& name) {
  element.children.push_back(std::make_shared<MATFlags>(flagsWord));
  element.children.push_back(std::make_shared<MATDimension>(detail::checkedExtent(rows), detail::checkedExtent(columns)));
  element.children.push_back(std::make_shared<MATName>(name));
}

// Dimensions and name of an array being read; the values it may hold are bounded by the bytes
// left, so a huge claimed extent fails before anything is allocated.
uint64_t readArrayHead(MATBase& element, std::istream& stream) {
  auto dimension = std::make_shared<MATDimension>();
  dimension->deserialize(stream);
  auto name = std::make_shared<MATName>();
  name->deserialize(stream);
  element.children.push_back(dimension);
  element.children.push_back(name);
  return static_cast<uint64_t>(dimension->rows) * static_cast<uint64_t>(dimension->columns);
}

template <typename Stored, typename T>
void convertStored(std::istream& stream, std::vector<T>& values, uint64_t count, const MATTag& tag) {
  std::vector<Stored> stored(count);
  if (count == 0) {
    return;
  }
  if (tag.compressed) {
    std::memcpy(stored.data(), &tag.data, count * sizeof(Stored));
  } else {
    readBytes(stream, stored.data(), count * sizeof(Stored), "array data");
  }
  std::transform(stored.begin(), stored.end(), values.begin(), [](Stored v) { return static_cast<T>(v); });
}

// One part (real or imaginary) of an array: its tag, `count` values, its padding. Double arrays
// take the narrower storage types the format allows; the other classes take their own width.
template <typename T>
void readPart(std::istream& stream, MATTag& tag, std::vector<T>& values, uint64_t count, uint64_t& byteCount,
              uint64_t& padding) {
  readTag(tag, stream);
  uint64_t width = sizeof(T);
  if constexpr (std::is_same_v<T, double>) {
    switch (tag.dataType()) {
      case miUINT8: width = 1; break;
      case miINT16:
      case miUINT16: width = 2; break;
      case miINT32: width = 4; break;
      case miDOUBLE: width = 8; break;
      default: QV_THROW(QVAPIException("Unsupported compression method of double values."));
    }
  }
  const uint64_t stored = count * width;
  if (tag.compressed) {
    if (stored > std::min<uint64_t>(tag.bytes, 4)) {
      QV_THROW(QVException("Malformed MAT data: " + std::to_string(count) + " values need " +
                           std::to_string(stored) + " bytes, the small element holds " +
                           std::to_string(std::min<uint64_t>(tag.bytes, 4)) + "."));
    }
  } else {
    detail::requireBytes(stream, stored, "array data");
  }
  values.assign(count, T{});
  byteCount = count * sizeof(T);
  if constexpr (std::is_same_v<T, double>) {
    switch (width) {
      case 1: convertStored<uint8_t>(stream, values, count, tag); break;
      case 2:
        if (tag.dataType() == miINT16) {
          convertStored<int16_t>(stream, values, count, tag);
        } else {
          convertStored<uint16_t>(stream, values, count, tag);
        }
        break;
      case 4: convertStored<int32_t>(stream, values, count, tag); break;
      default: convertStored<double>(stream, values, count, tag); break;
    }
  } else {
    convertStored<T>(stream, values, count, tag);
  }
  if (!tag.compressed) {
    // A stored byte count larger than the values (never written by us) is skipped with its padding.
    const uint64_t storedBytes = std::max<uint64_t>(tag.bytes, stored);
    skipBytes(stream, storedBytes - stored + matPadding(storedBytes), "the padding of array data");
  }
  // The element now holds what it would hold had it been built from these values, so writing it
  // again gives a consistent element.
  if (tag.compressed) {
    // Held as the writing side holds a small element, so that it is written back as read.
    tag = MATTag::small(tag.type, tag.bytes, tag.data);
    byteCount = 0;
  } else if constexpr (std::is_same_v<T, double>) {
    const bool zeros = allZero(values);
    byteCount = zeros ? count : count * 8;
    tag = MATTag{zeros ? uint32_t{miUINT8} : uint32_t{miDOUBLE}, checkedCount(byteCount, "array data"), false, 0};
  } else {
    tag = MATTag{tag.type, checkedCount(byteCount, "array data"), false, 0};
  }
  padding = matPadding(byteCount);
}

}  // namespace

int32_t detail::checkedExtent(uint64_t extent) {
  if (extent > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    QV_THROW(QVException("MAT array extent " + std::to_string(extent) + " exceeds the format's limit of 2147483647."));
  }
  return static_cast<int32_t>(extent);
}

void detail::renameArray(MATBase& element, const std::string& name) {
  auto* nameElement = dynamic_cast<MATName*>(element.children.at(2).get());
  if (nameElement == nullptr) {
    QV_THROW(QVAPIException("Element is not of type MATName."));
  }
  nameElement->updateName(name);
}

// ---- MATArray ----------------------------------------------------------------------------------

template <typename T>
MATArray<T>::MATArray()
    : MATBase(MATTag{miMATRIX, 0, false, 0}), realTag{miUINT8, 0, false, 0}, imaginaryTag{miUINT8, 0, false, 0} {
  appendArrayHead(*this, mxUINT8_CLASS, 0, 0, "");
}

template <typename T>
MATArray<T>::MATArray(const MATFlags& flags)
    : MATBase(MATTag{miMATRIX, 0, false, 0}),
      complex(flags.complex),
      realTag{miUINT8, 0, false, 0},
      imaginaryTag{miUINT8, 0, false, 0} {
  children.push_back(std::make_shared<MATFlags>(flags));
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass,
                      std::vector<T>&& values)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), real(std::move(values)) {
  assignMatrixData(name, rows, columns, arrayClass);
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass,
                      std::vector<T>&& realValues, std::vector<T>&& imaginaryValues)
    : MATBase(MATTag{miMATRIX, 0, false, 0}),
      complex(true),
      real(std::move(realValues)),
      imaginary(std::move(imaginaryValues)) {
  assignMatrixData(name, rows, columns, arrayClass);
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, T value)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), imaginaryTag{miUINT8, 0, false, 0} {
  uint32_t word = 0;
  if constexpr (sizeof(T) <= 4 && std::is_integral_v<T>) {
    std::memcpy(&word, &value, sizeof(T));
    const uint32_t arrayClass = std::is_same_v<T, unsigned char> ? mxUINT8_CLASS : mxUINT32_CLASS;
    realTag = MATTag::small(classStorage(arrayClass).dataType, sizeof(T), word);
    appendArrayHead(*this, arrayClass, 1, 1, name);
  } else {
    QV_THROW(QVException("Not supported data type for matrix."));
  }
}

template <typename T>
void MATArray<T>::assignMatrixData(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass) {
  const ClassStorage storage = classStorage(arrayClass);
  appendArrayHead(*this, arrayClass | (complex ? kMATComplexFlag : 0), rows, columns, name);
  realByteCount = real.size() * storage.width;
  imaginaryByteCount = imaginary.size() * storage.width;
  realTag = MATTag{storage.dataType, checkedCount(realByteCount, "a real part"), false, 0};
  imaginaryTag = MATTag{storage.dataType, checkedCount(imaginaryByteCount, "an imaginary part"), false, 0};
  if constexpr (std::is_same_v<T, double>) {
    // All-zero doubles are stored as bytes, as the format allows: an eighth of the size.
    if (arrayClass == mxDOUBLE_CLASS && allZero(real)) {
      realByteCount = real.size();
      realTag = MATTag{miUINT8, static_cast<uint32_t>(realByteCount), false, 0};
    }
    if (arrayClass == mxDOUBLE_CLASS && allZero(imaginary)) {
      imaginaryByteCount = imaginary.size();
      imaginaryTag = MATTag{miUINT8, static_cast<uint32_t>(imaginaryByteCount), false, 0};
    }
  }
  realPadding = matPadding(realByteCount);
  imaginaryPadding = matPadding(imaginaryByteCount);
}

template <typename T>
uint64_t MATArray<T>::dataSize() const {
  uint64_t size = realByteCount + realPadding + 8;
  if (complex) {
    size += imaginaryByteCount + imaginaryPadding + 8;
  }
  return size;
}

namespace {

template <typename T>
void writePart(std::ostream& stream, const MATTag& tag, const std::vector<T>& values, uint64_t byteCount,
               uint64_t padding) {
  writeTag(stream, tag);
  if (!values.empty()) {
    if (byteCount == values.size() * sizeof(T)) {
      writeBytes(stream, values.data(), byteCount);
    } else {
      // The byte form of all-zero doubles.
      writeZeros(stream, byteCount);
    }
  }
  writeZeros(stream, padding);
}

}  // namespace

template <typename T>
void MATArray<T>::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  for (const auto& child : children) {
    child->serialize(stream);
  }
  writePart(stream, realTag, real, realByteCount, realPadding);
  if (complex) {
    writePart(stream, imaginaryTag, imaginary, imaginaryByteCount, imaginaryPadding);
  }
}

template <typename T>
void MATArray<T>::deserialize(std::istream& stream) {
  QV_LOG(status) << "Deserializing MATArray.";
  const uint64_t count = readArrayHead(*this, stream);
  readPart(stream, realTag, real, count, realByteCount, realPadding);
  if (complex) {
    readPart(stream, imaginaryTag, imaginary, count, imaginaryByteCount, imaginaryPadding);
  }
}

template <typename T>
void MATArray<T>::updateName(const std::string& name) {
  detail::renameArray(*this, name);
}

// ---- MATGatheredArray --------------------------------------------------------------------------

namespace {

// Values gathered per block: small enough to stay in the cache, large enough for few writes.
constexpr uint64_t kGatherBytes = uint64_t{1} << 18;

template <typename T>
constexpr uint64_t gatherBlock() noexcept {
  return kGatherBytes / sizeof(T);
}

}  // namespace

template <typename T>
MATGatheredArray<T>::MATGatheredArray(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass,
                                      Gather gather)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), count(rows * columns), gather_(std::move(gather)) {
  const ClassStorage storage = classStorage(arrayClass);
  appendArrayHead(*this, arrayClass, rows, columns, name);
  byteCount = count * storage.width;
  realTag = MATTag{storage.dataType, checkedCount(byteCount, "a real part"), false, 0};
  if constexpr (std::is_same_v<T, double>) {
    // The byte form of all-zero doubles, as MATArray writes it: a non-zero value ends the search,
    // in real data almost always within the first block.
    if (arrayClass == mxDOUBLE_CLASS) {
      std::vector<double> block(std::min(count, gatherBlock<double>()));
      bool zeros = true;
      for (uint64_t first = 0; zeros && first < count; first += block.size()) {
        const uint64_t n = std::min<uint64_t>(block.size(), count - first);
        block.resize(n);
        gather_(first, n, block.data());
        zeros = allZero(block);
      }
      if (zeros) {
        byteCount = count;
        realTag = MATTag{miUINT8, static_cast<uint32_t>(byteCount), false, 0};
      }
    }
  }
  padding = matPadding(byteCount);
}

template <typename T>
void MATGatheredArray<T>::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  for (const auto& child : children) {
    child->serialize(stream);
  }
  writeTag(stream, realTag);
  if (byteCount != count * sizeof(T)) {
    writeZeros(stream, byteCount);
  } else if (detail::DeferredValues* deferred = detail::deferredValues(); deferred != nullptr && deferred->stream == &stream && count != 0) {
    const auto at = stream.tellp();
    if (at < 0) {
      return;  // an earlier write failed: the file's write reports it, with the system's reason
    }
    deferred->entries.push_back({static_cast<uint64_t>(at), count, sizeof(T),
                                 [this](uint64_t first, uint64_t n, void* out) { gather_(first, n, static_cast<T*>(out)); }});
    stream.seekp(static_cast<std::streamoff>(byteCount), std::ios::cur);
  } else if (count != 0) {
    std::unique_ptr<T[]> block(new T[std::min(count, gatherBlock<T>())]);
    for (uint64_t first = 0; first < count; first += gatherBlock<T>()) {
      const uint64_t n = std::min(gatherBlock<T>(), count - first);
      gather_(first, n, block.get());
      writeBytes(stream, block.get(), n * sizeof(T));
    }
  }
  writeZeros(stream, padding);
}

template <typename T>
void MATGatheredArray<T>::deserialize(std::istream&) {
  QV_THROW(QVException("Gathered arrays are only written; their files read back as MATArray."));
}

template <typename T>
void MATGatheredArray<T>::updateName(const std::string& name) {
  detail::renameArray(*this, name);
}

template class MATGatheredArray<signed char>;
template class MATGatheredArray<unsigned char>;
template class MATGatheredArray<short>;
template class MATGatheredArray<unsigned short>;
template class MATGatheredArray<int>;
template class MATGatheredArray<unsigned int>;
template class MATGatheredArray<float>;
template class MATGatheredArray<double>;
template class MATGatheredArray<long long>;
template class MATGatheredArray<unsigned long long>;

template class MATArray<signed char>;
template class MATArray<unsigned char>;
template class MATArray<short>;
template class MATArray<unsigned short>;
template class MATArray<int>;
template class MATArray<unsigned int>;
template class MATArray<float>;
template class MATArray<double>;
template class MATArray<long long>;
template class MATArray<unsigned long long>;

// ---- MATString ---------------------------------------------------------------------------------

namespace {

// UTF-8 to UTF-16 code units; a byte that starts no valid sequence is taken as Latin-1.
std::vector<uint16_t> toUtf16(const std::string& text) {
  std::vector<uint16_t> units;
  units.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = bytes[i];
    uint32_t cp = b;
    size_t length = 1;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07u;
    }
    bool valid = length == 1 || i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char c = bytes[i + k];
      valid = (c & 0xC0u) == 0x80u;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are no valid UTF-8.
    if (valid && length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid && length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) valid = false;
    if (!valid) {
      cp = b;
      length = 1;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FFu)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
    i += length;
  }
  return units;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

MATString::MATString(const std::string& name, const std::string& text)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), characters(toUtf16(text)) {
  byteCount = characters.size() * 2;
  dataTag = MATTag{miUINT16, checkedCount(byteCount, "a character array"), false, 0};
  padding = matPadding(byteCount);
  appendArrayHead(*this, mxCHAR_CLASS, 1, characters.size(), name);
}

MATString::MATString(const MATFlags& flags) : MATBase(MATTag{miMATRIX, 0, false, 0}), dataTag{miUINT16, 0, false, 0} {
  (void)flags;
  children.push_back(std::make_shared<MATFlags>(mxCHAR_CLASS));
}

void MATString::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  for (const auto& child : children) {
    child->serialize(stream);
  }
  writeTag(stream, dataTag);
  if (!characters.empty()) {
    writeBytes(stream, characters.data(), byteCount);
  }
  writeZeros(stream, padding);
}

void MATString::deserialize(std::istream& stream) {
  QV_LOG(status) << "Deserializing MATString.";
  const uint64_t count = readArrayHead(*this, stream);
  readTag(dataTag, stream);
  const uint32_t type = dataTag.dataType();
  std::vector<uint8_t> raw;
  const uint64_t stored = dataTag.compressed ? std::min<uint64_t>(dataTag.bytes, 4) : dataTag.bytes;
  if (dataTag.compressed) {
    raw.resize(stored);
    std::memcpy(raw.data(), &dataTag.data, stored);
  } else {
    detail::requireBytes(stream, stored, "character data");
    raw.resize(stored);
    readBytes(stream, raw.data(), stored, "character data");
    skipBytes(stream, matPadding(stored), "the padding of character data");
  }
  characters.clear();
  switch (type) {
    case miUINT16:
    case miINT16:
    case miUTF16:
      characters.resize(raw.size() / 2);
      if (!characters.empty()) {
        std::memcpy(characters.data(), raw.data(), characters.size() * 2);
      }
      break;
    case miUINT8:
    case miINT8:
      characters.assign(raw.begin(), raw.end());
      break;
    case miUTF8: characters = toUtf16(std::string(raw.begin(), raw.end())); break;
    case miUTF32:
    case miUINT32:
    case miINT32:
      for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        uint32_t cp = 0;
        std::memcpy(&cp, raw.data() + i, 4);
        std::string utf8;
        appendUtf8(utf8, cp > 0x10FFFF ? 0xFFFD : cp);
        const auto units = toUtf16(utf8);
        characters.insert(characters.end(), units.begin(), units.end());
      }
      break;
    default:
      QV_THROW(QVException("Malformed MAT data: character data of type " + std::to_string(type) + "."));
  }
  if (characters.size() != count && type != miUTF8) {
    QV_THROW(QVException("Malformed MAT data: a character array of " + std::to_string(count) + " characters holds " +
                         std::to_string(characters.size()) + "."));
  }
  byteCount = characters.size() * 2;
  padding = matPadding(byteCount);
}

void MATString::updateName(const std::string& name) {
  detail::renameArray(*this, name);
}

std::string MATString::text() const {
  // Bytes widened with their sign: every non-ASCII unit lies in 0xFF80..0xFFFF.
  const bool widenedBytes =
      std::any_of(characters.begin(), characters.end(), [](uint16_t u) { return u >= 0x80; }) &&
      std::all_of(characters.begin(), characters.end(), [](uint16_t u) { return u < 0x80 || u >= 0xFF80; });
  std::string out;
  out.reserve(characters.size());
  for (size_t i = 0; i < characters.size(); ++i) {
    const uint16_t u = characters[i];
    if (widenedBytes) {
      out.push_back(static_cast<char>(u & 0xFF));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < characters.size() && characters[i + 1] >= 0xDC00 &&
               characters[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((uint32_t{u} - 0xD800) << 10) + (characters[i + 1] - 0xDC00u));
      ++i;
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

// ---- MATLogicArray -----------------------------------------------------------------------------

MATLogicArray<bool>::MATLogicArray(const std::string& name, bool value)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), dataTag(MATTag::small(miUINT8, 1, value ? 1 : 0)) {
  appendArrayHead(*this, mxUINT8_CLASS | kMATLogicalFlag, 1, 1, name);
}

void MATLogicArray<bool>::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  for (const auto& child : children) {
    child->serialize(stream);
  }
  writeTag(stream, dataTag);
  if (!values.empty()) {
    writeBytes(stream, values.data(), std::min<uint64_t>(byteCount, values.size()));
  }
  writeZeros(stream, padding);
}

void MATLogicArray<bool>::deserialize(std::istream&) {
  QV_LOG(status) << "Deserializing MATLogicArray.";
}

void MATLogicArray<bool>::updateName(const std::string& name) {
  detail::renameArray(*this, name);
}

}  // namespace quvane
