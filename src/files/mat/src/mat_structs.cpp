#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "mat_io.hpp"
#include "quvane/files_mat/mat_elements.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

using detail::readBytes;
using detail::skipBytes;
using detail::writeBytes;
using detail::writeZeros;

namespace {

void serializeWithChildren(const MATBase& element, std::ostream& stream) {
  writeTag(stream, element.tag);
  for (const auto& child : element.children) {
    child->serialize(stream);
  }
}

uint64_t checkedSlots(uint64_t rows, uint64_t columns, uint64_t fields) {
  // Every slot is written as at least one 8-byte tag; more cannot fit into a file's 32-bit counts.
  constexpr uint64_t kMaxSlots = uint64_t{1} << 29;
  if ((columns != 0 && rows > kMaxSlots / columns) || (rows * columns != 0 && fields > kMaxSlots / (rows * columns))) {
    QV_THROW(QVException("MAT struct or cell too large: " + std::to_string(rows) + " x " + std::to_string(columns) +
                         " x " + std::to_string(fields) + " slots."));
  }
  return rows * columns * fields;
}

uint64_t longestName(const std::vector<std::string>& names) {
  uint64_t longest = 0;
  for (const auto& name : names) {
    longest = std::max<uint64_t>(longest, name.size());
  }
  return longest;
}

std::vector<std::string> tableNames(size_t count, const char* const* table) {
  return std::vector<std::string>(table, table + count);
}

}  // namespace

std::shared_ptr<MATBase> makeEmptyPlaceholder() {
  return std::make_shared<MATArray<unsigned char>>();
}

// ---- field names -------------------------------------------------------------------------------

MATFieldNameLength::MATFieldNameLength(uint32_t length)
    : MATBase(MATTag::small(miINT32, 4, length)), nameLength(length) {}

void MATFieldNameLength::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
}

void MATFieldNameLength::deserialize(std::istream& stream) {
  MATTag lengthTag;
  readTag(lengthTag, stream);
  const uint32_t type = lengthTag.dataType();
  if ((type != miINT32 && type != miUINT32) || lengthTag.bytes < 4) {
    QV_THROW(QVException("Malformed MAT data: a field-name length of type " + std::to_string(type) + " with " +
                         std::to_string(lengthTag.bytes) + " bytes; expected one 32-bit integer."));
  }
  uint32_t value = lengthTag.data;
  if (!lengthTag.compressed) {
    value = detail::readWord(stream, "the field-name length");
    skipBytes(stream, lengthTag.bytes - 4 + matPadding(lengthTag.bytes), "the padding of the field-name length");
  }
  // Zero would divide the names, and a negative miINT32 is no length.
  if (value == 0 || value > 0x7FFFFFFFu) {
    QV_THROW(QVException("Malformed MAT data: field-name length " + std::to_string(static_cast<int32_t>(value)) +
                         "; expected 1 or more."));
  }
  nameLength = value;
  tag = MATTag::small(miINT32, 4, nameLength);
  QV_LOG(status) << "Deserialized MATFieldNameLength: " << nameLength << ".";
}

MATFieldNames::MATFieldNames(std::vector<std::string> fieldNames, uint64_t length)
    : MATBase(MATTag{miINT8, 0, false, 0}), names(std::move(fieldNames)), nameLength(length) {
  padding = matPadding(names.size() * nameLength);
}

void MATFieldNames::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  for (const auto& name : names) {
    const uint64_t used = std::min<uint64_t>(name.size(), nameLength);
    writeBytes(stream, name.data(), used);
    writeZeros(stream, nameLength - used);
  }
  writeZeros(stream, padding);
}

void MATFieldNames::deserialize(std::istream& stream) {
  readTag(tag, stream);
  if (tag.compressed || nameLength == 0 || tag.bytes % nameLength != 0) {
    QV_THROW(QVException("Malformed MAT data: field names of " + std::to_string(tag.bytes) +
                         " bytes are no whole number of names of " + std::to_string(nameLength) + " bytes."));
  }
  detail::requireBytes(stream, tag.bytes, "the field names");
  std::string raw(tag.bytes, '\0');
  readBytes(stream, raw.data(), tag.bytes, "the field names");
  names.clear();
  for (uint64_t offset = 0; offset < raw.size(); offset += nameLength) {
    const std::string slot = raw.substr(offset, nameLength);
    names.push_back(slot.substr(0, slot.find('\0')));
  }
  padding = matPadding(tag.bytes);
  skipBytes(stream, padding, "the padding of the field names");
  QV_LOG(status) << "Deserialized MATFieldNames.";
  for (const auto& name : names) {
    QV_LOG(status) << name;
  }
}

// ---- structs -----------------------------------------------------------------------------------

MATStruct::MATStruct(const std::string& name, uint64_t rowCount, uint64_t columnCount,
                     std::vector<std::string> names)
    : MATBase(MATTag{miMATRIX, 0, false, 0}),
      rows(rowCount),
      columns(columnCount),
      fieldCount(names.size()),
      fieldNames(std::move(names)) {
  const uint64_t slots = checkedSlots(rows, columns, fieldCount);
  const uint64_t length = longestName(fieldNames) + 1;
  if (length > 0x7FFFFFFFu) {
    QV_THROW(QVException("MAT struct field name too long: " + std::to_string(length - 1) + " bytes."));
  }
  children.push_back(std::make_shared<MATFlags>(mxSTRUCT_CLASS));
  children.push_back(std::make_shared<MATDimension>(detail::checkedExtent(rows), detail::checkedExtent(columns)));
  children.push_back(std::make_shared<MATName>(name));
  children.push_back(std::make_shared<MATFieldNameLength>(static_cast<uint32_t>(length)));
  children.push_back(std::make_shared<MATFieldNames>(fieldNames, length));
  leadingCount = children.size();
  children.resize(leadingCount + slots, makeEmptyPlaceholder());
}

MATStruct::MATStruct(const std::string& name, uint64_t rowCount, uint64_t columnCount, size_t count,
                     const char* const* table)
    : MATStruct(name, rowCount, columnCount, tableNames(count, table)) {}

MATStruct::MATStruct(const MATFlags& flags) : MATBase(MATTag{miMATRIX, 0, false, 0}) {
  children.push_back(std::make_shared<MATFlags>(flags));
  leadingCount = children.size();
}

void MATStruct::serialize(std::ostream& stream) const {
  serializeWithChildren(*this, stream);
}

void MATStruct::write(std::ostream& stream) const {
  if (rows <= 1 && columns <= 1) {
    for (size_t i = 5; i < children.size(); ++i) {
      children[i]->serialize(stream);
    }
    return;
  }
  serialize(stream);
}

void MATStruct::updateName(const std::string& name) {
  detail::renameArray(*this, name);
}

void MATStruct::set(uint64_t row, uint64_t column, uint64_t field, std::shared_ptr<MATBase> element) {
  if (row >= rows || column >= columns || field >= fieldCount) {
    throw std::out_of_range("MATStruct::set: (" + std::to_string(row) + ", " + std::to_string(column) + ", " +
                            std::to_string(field) + ") lies outside a " + std::to_string(rows) + " x " +
                            std::to_string(columns) + " struct of " + std::to_string(fieldCount) + " fields");
  }
  // Struct elements are stored column by column, as every reader expects.
  const uint64_t position = leadingCount + (column * rows + row) * fieldCount + field;
  element->updateName(fieldNames.at(field));
  children.at(position) = std::move(element);
}

void MATStruct::deserialize(std::istream& stream) {
  QV_LOG(status) << "Deserializing MATStruct.";
  auto dimension = std::make_shared<MATDimension>();
  dimension->deserialize(stream);
  auto name = std::make_shared<MATName>();
  name->deserialize(stream);
  auto length = std::make_shared<MATFieldNameLength>();
  length->deserialize(stream);
  auto names = std::make_shared<MATFieldNames>();
  names->nameLength = length->nameLength;
  names->deserialize(stream);
  children.push_back(dimension);
  children.push_back(name);
  children.push_back(length);
  children.push_back(names);
  leadingCount = children.size();
  rows = static_cast<uint64_t>(dimension->rows);
  columns = static_cast<uint64_t>(dimension->columns);
  fieldNames = names->names;
  fieldCount = fieldNames.size();
  const uint64_t slots = rows * columns * fieldCount;
  // Each value takes at least one 8-byte tag: a claimed count beyond the bytes left is refused
  // before anything is reserved for it.
  if (slots > detail::bytesLeft(stream) / 8) {
    QV_THROW(QVException("Malformed MAT data: a struct of " + std::to_string(slots) + " field values in " +
                         std::to_string(detail::bytesLeft(stream)) + " bytes."));
  }
  for (uint64_t i = 0; i < slots; ++i) {
    children.push_back(readElement(stream));
  }
}

// ---- cells -------------------------------------------------------------------------------------

MATCell::MATCell(const std::string& name, uint64_t rowCount, uint64_t columnCount)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), rows(rowCount), columns(columnCount) {
  const uint64_t slots = checkedSlots(rows, columns, 1);
  children.push_back(std::make_shared<MATFlags>(mxCELL_CLASS));
  children.push_back(std::make_shared<MATDimension>(detail::checkedExtent(rows), detail::checkedExtent(columns)));
  children.push_back(std::make_shared<MATName>(name));
  leadingCount = children.size();
  children.resize(leadingCount + slots, makeEmptyPlaceholder());
}

MATCell::MATCell(const MATFlags& flags) : MATBase(MATTag{miMATRIX, 0, false, 0}) {
  children.push_back(std::make_shared<MATFlags>(flags));
  leadingCount = children.size();
}

void MATCell::serialize(std::ostream& stream) const {
  serializeWithChildren(*this, stream);
}

void MATCell::updateName(const std::string& name) {
  detail::renameArray(*this, name);
}

void MATCell::set(uint64_t index, std::shared_ptr<MATBase> element) {
  if (index >= rows * columns) {
    throw std::out_of_range("MATCell::set: slot " + std::to_string(index) + " lies outside a " +
                            std::to_string(rows) + " x " + std::to_string(columns) + " cell");
  }
  children.at(leadingCount + index) = std::move(element);
}

void MATCell::deserialize(std::istream& stream) {
  QV_LOG(status) << "Deserializing MATCell.";
  auto dimension = std::make_shared<MATDimension>();
  dimension->deserialize(stream);
  auto name = std::make_shared<MATName>();
  name->deserialize(stream);
  children.push_back(dimension);
  children.push_back(name);
  leadingCount = children.size();
  rows = static_cast<uint64_t>(dimension->rows);
  columns = static_cast<uint64_t>(dimension->columns);
  const uint64_t slots = rows * columns;
  if (slots > detail::bytesLeft(stream) / 8) {
    QV_THROW(QVException("Malformed MAT data: a cell of " + std::to_string(slots) + " cells in " +
                         std::to_string(detail::bytesLeft(stream)) + " bytes."));
  }
  for (uint64_t i = 0; i < slots; ++i) {
    children.push_back(readElement(stream));
  }
}

// ---- compressed elements -----------------------------------------------------------------------

MATCompressed::MATCompressed(const MATBase& content) : MATBase(MATTag{miCOMPRESSED, 0, false, 0}) {
  std::ostringstream plain(std::ios::binary);
  content.serialize(plain);
  const std::string text = std::move(plain).str();
  compressVector(std::vector<uint8_t>(text.begin(), text.end()), bytes);
  // The format's readers expect a compressed element to end without padding.
  padding = 0;
}

void MATCompressed::serialize(std::ostream& stream) const {
  writeTag(stream, tag);
  writeBytes(stream, bytes.data(), bytes.size());
  writeZeros(stream, padding);
}

void MATCompressed::deserialize(std::istream&) {
  QV_THROW(QVException("Compressed elements are read with readElement."));
}

// ---- factory and reading -----------------------------------------------------------------------

std::shared_ptr<MATBase> createElement(const MATFlags& flags) {
  switch (flags.arrayClass()) {
    case mxCELL_CLASS: return std::make_shared<MATCell>(flags);
    case mxSTRUCT_CLASS: return std::make_shared<MATStruct>(flags);
    case mxCHAR_CLASS: return std::make_shared<MATString>(flags);
    case mxDOUBLE_CLASS: return std::make_shared<MATArray<double>>(flags);
    case mxSINGLE_CLASS: return std::make_shared<MATArray<float>>(flags);
    case mxINT8_CLASS: return std::make_shared<MATArray<signed char>>(flags);
    case mxUINT8_CLASS: return std::make_shared<MATArray<unsigned char>>(flags);
    case mxINT16_CLASS: return std::make_shared<MATArray<short>>(flags);
    case mxUINT16_CLASS: return std::make_shared<MATArray<unsigned short>>(flags);
    case mxINT32_CLASS: return std::make_shared<MATArray<int>>(flags);
    case mxUINT32_CLASS: return std::make_shared<MATArray<unsigned int>>(flags);
    case mxINT64_CLASS: return std::make_shared<MATArray<long long>>(flags);
    case mxUINT64_CLASS: return std::make_shared<MATArray<unsigned long long>>(flags);
    default: QV_THROW(QVException("Not yet implemented."));
  }
}

std::shared_ptr<MATBase> createElement(const MATTag& tag) {
  switch (tag.dataType()) {
    case miINT8: return std::make_shared<MATNumeric<signed char>>();
    case miUINT8: return std::make_shared<MATNumeric<unsigned char>>();
    case miINT16: return std::make_shared<MATNumeric<short>>();
    case miUINT16: return std::make_shared<MATNumeric<unsigned short>>();
    case miINT32: return std::make_shared<MATNumeric<int>>();
    case miUINT32: return std::make_shared<MATNumeric<unsigned int>>();
    case miSINGLE: return std::make_shared<MATNumeric<float>>();
    case miDOUBLE: return std::make_shared<MATNumeric<double>>();
    case miINT64: return std::make_shared<MATNumeric<long long>>();
    case miUINT64: return std::make_shared<MATNumeric<unsigned long long>>();
    default: QV_THROW(QVException("Not yet implemented."));
  }
}

std::shared_ptr<MATBase> readElement(std::istream& stream) {
  const uint64_t start = detail::streamPosition(stream);
  MATTag tag{miDOUBLE, 0, false, 0};
  readTag(tag, stream);
  if (tag.compressed) {
    // A small element holds no array; the slot it fills reads as the placeholder.
    return makeEmptyPlaceholder();
  }
  if (tag.type == miCOMPRESSED) {
    std::vector<uint8_t> packed;
    detail::requireBytes(stream, tag.bytes, "a compressed element");
    packed.resize(tag.bytes);
    readBytes(stream, packed.data(), tag.bytes, "a compressed element");
    skipBytes(stream, std::min<uint64_t>(matPadding(tag.bytes), detail::bytesLeft(stream)),
              "the padding of a compressed element");
    std::vector<uint8_t> plain;
    decompressVector(packed, plain);
    QV_LOG(status) << "Decompressed data from size " << packed.size() << " to " << plain.size();
    std::istringstream inner(std::string(plain.begin(), plain.end()), std::ios::binary);
    const detail::StreamScope scope(plain.size());
    std::shared_ptr<MATBase> result;
    while (detail::bytesLeft(inner) > 0) {
      result = readElement(inner);
    }
    if (!result) {
      QV_THROW(QVException("Malformed MAT data: a compressed element holds no element."));
    }
    return result;
  }
  if (tag.type != miMATRIX) {
    // Only malformed content puts a bare numeric element where an array belongs; it is read
    // whole, tag included, and bounded like any other read.
    auto element = createElement(tag);
    stream.seekg(static_cast<std::streamoff>(start), std::ios::beg);
    element->deserialize(stream);
    return element;
  }
  const detail::ReadScope scope(stream, tag.bytes, "an array element");
  if (tag.bytes == 0) {
    // An empty array written without sub-elements.
    return makeEmptyPlaceholder();
  }
  MATFlags flags;
  flags.deserialize(stream);
  std::shared_ptr<MATBase> element = createElement(flags);
  element->deserialize(stream);
  element->tag.bytes = tag.bytes;
  // Whatever the element left unread (unused extents, trailing padding) belongs to it.
  stream.seekg(static_cast<std::streamoff>(scope.end()), std::ios::beg);
  return element;
}

}  // namespace quvane
