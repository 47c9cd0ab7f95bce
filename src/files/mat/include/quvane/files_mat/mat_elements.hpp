#pragma once

// The elements of a Level 5 MAT file as a tree of objects: every element knows its own size,
// writes itself and reads itself back. Arrays carry flags, dimensions and a name as their first
// three children; structs and cells hold further arrays as children.
//
// Readers check every length against the bytes that are left in the stream before they allocate
// or read, and throw a QVException naming the value and the limit: a malformed file is an error,
// never a crash.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quvane {

enum MATDataType : uint32_t {
  miINT8 = 1,
  miUINT8 = 2,
  miINT16 = 3,
  miUINT16 = 4,
  miINT32 = 5,
  miUINT32 = 6,
  miSINGLE = 7,
  miDOUBLE = 9,
  miINT64 = 12,
  miUINT64 = 13,
  miMATRIX = 14,
  miCOMPRESSED = 15,
  miUTF8 = 16,
  miUTF16 = 17,
  miUTF32 = 18,
};

enum MATArrayClass : uint32_t {
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxOBJECT_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxSPARSE_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15,
};

inline constexpr uint32_t kMATComplexFlag = 0x800;
inline constexpr uint32_t kMATGlobalFlag = 0x400;
inline constexpr uint32_t kMATLogicalFlag = 0x200;

/// Writes "miINT8" ... or "Illegal type".
std::ostream& dataTypeName(std::ostream& stream, uint32_t type);
/// Writes "mxCELL_CLASS" ... or "Illegal type".
std::ostream& arrayClassName(std::ostream& stream, uint32_t arrayClass);

/// A tag as held in memory. A small-form tag (`compressed`) holds its packed first word in `type`
/// and its four data bytes in `bytes` and `data`, so that writing the two words writes the form.
struct MATTag {
  uint32_t type = 0;
  uint32_t bytes = 0;
  bool compressed = false;
  uint32_t data = 0;

  /// The small data element form of 1 to 4 bytes of `dataType`.
  static MATTag small(uint32_t dataType, uint32_t byteCount, uint32_t data) noexcept;
  /// The data type of either form.
  uint32_t dataType() const noexcept { return compressed ? (type & 0xFFFFu) : type; }
};

/// Zero bytes that round `bytes` up to a multiple of 8.
constexpr uint64_t matPadding(uint64_t bytes) noexcept {
  return (8 - bytes % 8) % 8;
}

class MATBase {
 public:
  MATBase() = default;
  explicit MATBase(MATTag elementTag) : tag(elementTag) {}
  MATBase(const MATBase&) = default;
  MATBase& operator=(const MATBase&) = default;

  /// The element's own bytes beyond its children (the size pass adds the children).
  virtual uint64_t dataSize() const = 0;
  virtual ~MATBase();
  /// The tag, then the children and the element's own data.
  virtual void serialize(std::ostream& stream) const = 0;
  /// Reads the element (see each class for where the stream must stand).
  virtual void deserialize(std::istream& stream) = 0;
  /// Writes the element as a top-level variable of a file.
  virtual void write(std::ostream& stream) const;
  virtual void updateName(const std::string& name);

  MATTag tag;
  std::vector<std::shared_ptr<MATBase>> children;
};

/// Reads one tag of either form.
void readTag(MATTag& tag, std::istream& stream);
/// Bytes the element occupies as a child: tag, children and data, rounded up to 8.
uint64_t elementSize(const MATBase& element);
/// Writes a tag's two words as held.
void writeTag(std::ostream& stream, const MATTag& tag);

class MATDimension : public MATBase {
 public:
  MATDimension();
  MATDimension(int32_t rowCount, int32_t columnCount);
  uint64_t dataSize() const override { return 8; }
  void serialize(std::ostream& stream) const override;
  void deserialize(std::istream& stream) override;

  int32_t rows = 0;
  int32_t columns = 0;
};

class MATName : public MATBase {
 public:
  MATName();
  explicit MATName(const std::string& name);
  uint64_t dataSize() const override { return text.size(); }
  void serialize(std::ostream& stream) const override;
  void deserialize(std::istream& stream) override;
  /// Dots become underscores; the padding follows the new length.
  void updateName(const std::string& name) override;

  std::string text;
  uint64_t padding = 0;
};

class MATFlags : public MATBase {
 public:
  MATFlags();
  /// Flags of a built array: the class and its flag bits.
  explicit MATFlags(uint32_t word);
  uint64_t dataSize() const override { return 8; }
  void serialize(std::ostream& stream) const override;
  void deserialize(std::istream& stream) override;
  uint32_t arrayClass() const noexcept { return flagsWord & 0xFFu; }

  uint32_t flagsWord = 0;
  uint32_t reservedWord = 0;
  bool complex = false;
  bool global = false;
  bool logical = false;
};

/// The plain numeric data element.
template <typename T>
class MATNumeric : public MATBase {
 public:
  MATNumeric();
  uint64_t dataSize() const override { return byteCount; }
  void serialize(std::ostream& stream) const override;
  void deserialize(std::istream& stream) override;

  std::vector<T> values;
  uint64_t byteCount = 0;
  uint64_t padding = 0;
};

/// Bytes of one value of the tag's data type; QVException for a non-numeric type.
uint64_t valueSize(const MATTag& tag);

/// Inflates a zlib stream. `output` receives what was inflated, also when this throws.
/// `limit` bounds the inflated size (a few compressed bytes can claim gigabytes).
void decompressVector(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                      uint64_t limit = uint64_t{1} << 32);
/// Deflates bytes into a zlib stream.
void compressVector(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);

/// A numeric matrix of one value type, stored column by column.
template <typename T>
class MATArray : public MATBase {
 public:
  /// The empty placeholder: a 0 x 0 uint8 array with an empty name, whatever T is.
  MATArray();
  /// Reading side: `deserialize` completes it.
  explicit MATArray(const MATFlags& flags);
  MATArray(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass, std::vector<T>&& values);
  /// A complex matrix, also when it holds no values (a 0 x 0 complex array stays complex).
  MATArray(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass, std::vector<T>&& realValues,
           std::vector<T>&& imaginaryValues);
  /// A 1 x 1 matrix whose value is written as a small data element (unsigned char, unsigned int).
  MATArray(const std::string& name, T value);

  uint64_t dataSize() const override;
  void serialize(std::ostream& stream) const override;
  void deserialize(std::istream& stream) override;
  void updateName(const std::string& name) override;

  bool complex = false;
  MATTag realTag;
  MATTag imaginaryTag;
  std::vector<T> real;
  std::vector<T> imaginary;
  uint64_t realByteCount = 0;
  uint64_t imaginaryByteCount = 0;
  uint64_t realPadding = 0;
  uint64_t imaginaryPadding = 0;

 private:
  void assignMatrixData(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass);
};

/// A numeric matrix whose values are gathered from their source block by block while it is
/// written, straight into the file: a large array is never held in memory whole. The source must
/// stay unchanged until the element is written. Writes the same bytes as MATArray of the values.
template <typename T>
class MATGatheredArray : public MATBase {
 public:
  /// Puts the values first .. first + count - 1 (column-major) into out.
  using Gather = std::function<void(uint64_t first, uint64_t count, T* out)>;

  MATGatheredArray(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass, Gather gather);

  uint64_t dataSize() const override { return byteCount + padding + 8; }
  void serialize(std::ostream& stream) const override;
  /// Gathered arrays are only written; a file reads back as MATArray.
  void deserialize(std::istream& stream) override;
  void updateName(const std::string& name) override;

  MATTag realTag;
  uint64_t count = 0;
  uint64_t byteCount = 0;
  uint64_t padding = 0;

 private:
  Gather gather_;
};

/// A 1 x n character array. Text is taken as UTF-8 and written as UTF-16 code units, so every
/// reader shows non-ASCII characters as they were meant; bytes that are no valid UTF-8 are
/// taken one by one as Latin-1.
class MATString : public MATBase {
 public:
  MATString(const std::string& name, const std::string& text);
  /// Reading side.
  explicit MATString(const MATFlags& flags);

  uint64_t dataSize() const override { return byteCount + padding + 8; }
  void serialize(std::ostream& stream) const override;
  /// Reads dimensions, name and the characters in any of the format's character types.
  void deserialize(std::istream& stream) override;
  void updateName(const std::string& name) override;

  /// The characters as UTF-8. Units 0xFF80 to 0xFFFF with no other non-ASCII unit are bytes
  /// widened with their sign, as older files of ours hold them, and read back as those bytes.
  std::string text() const;

  MATTag dataTag;
  std::vector<uint16_t> characters;
  uint64_t byteCount = 0;
  uint64_t padding = 0;
};

template <typename T>
class MATLogicArray;

/// A logical scalar; its value is a small data element.
template <>
class MATLogicArray<bool> : public MATBase {
 public:
  MATLogicArray(const std::string& name, bool value);

  uint64_t dataSize() const override { return byteCount + padding + 8; }
  void serialize(std::ostream& stream) const override;
  void deserialize(std::istream& stream) override;
  void updateName(const std::string& name) override;

  MATTag dataTag;
  std::vector<uint8_t> values;
  uint64_t byteCount = 0;
  uint64_t padding = 0;
};

class MATFieldNameLength : public MATBase {
 public:
  /// The small form of one miINT32 value: every reader takes the length's type as signed.
  explicit MATFieldNameLength(uint32_t length = 0);
  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& stream) const override;
  /// Takes miINT32 or miUINT32, small or normal form.
  void deserialize(std::istream& stream) override;

  uint32_t nameLength = 0;
};

class MATFieldNames : public MATBase {
 public:
  MATFieldNames() : MATBase(MATTag{miINT8, 0, false, 0}) {}
  MATFieldNames(std::vector<std::string> fieldNames, uint64_t length);
  uint64_t dataSize() const override { return names.size() * nameLength; }
  void serialize(std::ostream& stream) const override;
  /// `nameLength` must be set beforehand.
  void deserialize(std::istream& stream) override;

  std::vector<std::string> names;
  uint64_t nameLength = 0;
  uint64_t padding = 0;
};

class MATStruct : public MATBase {
 public:
  MATStruct(const std::string& name, uint64_t rows, uint64_t columns, std::vector<std::string> fieldNames);
  MATStruct(const std::string& name, uint64_t rows, uint64_t columns, size_t fieldCount, const char* const* table);
  /// Reading side.
  explicit MATStruct(const MATFlags& flags);

  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& stream) const override;
  void deserialize(std::istream& stream) override;
  /// A 1 x 1 struct writes its field values as top-level variables, each named by its field.
  void write(std::ostream& stream) const override;
  void updateName(const std::string& name) override;

  /// Stores the value of one field of element (row, column) and names it after the field.
  /// Elements are stored column-major.
  void set(uint64_t row, uint64_t column, uint64_t field, std::shared_ptr<MATBase> element);

  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t fieldCount = 0;
  uint64_t leadingCount = 0;
  std::vector<std::string> fieldNames;
};

class MATCell : public MATBase {
 public:
  MATCell(const std::string& name, uint64_t rows, uint64_t columns);
  /// Reading side.
  explicit MATCell(const MATFlags& flags);

  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& stream) const override;
  void deserialize(std::istream& stream) override;
  void updateName(const std::string& name) override;

  /// Stores a cell by slot (column order); the element keeps its name.
  void set(uint64_t index, std::shared_ptr<MATBase> element);

  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t leadingCount = 0;
};

/// An element written zlib-compressed (miCOMPRESSED) as a whole. The content is deflated when
/// the element is made, so the content's byte counts must be final by then.
class MATCompressed : public MATBase {
 public:
  explicit MATCompressed(const MATBase& content);
  uint64_t dataSize() const override { return bytes.size(); }
  void serialize(std::ostream& stream) const override;
  /// Elements are read through `readElement`, which inflates them.
  void deserialize(std::istream& stream) override;

  std::vector<uint8_t> bytes;
  uint64_t padding = 0;
};

/// The empty placeholder, shared by every unset slot of a struct or cell.
std::shared_ptr<MATBase> makeEmptyPlaceholder();

std::shared_ptr<MATBase> createElement(const MATFlags& flags);
std::shared_ptr<MATBase> createElement(const MATTag& tag);
/// Reads one complete element. A small-form tag, which holds no array, reads as the placeholder.
std::shared_ptr<MATBase> readElement(std::istream& stream);

extern template class MATNumeric<signed char>;
extern template class MATNumeric<unsigned char>;
extern template class MATNumeric<short>;
extern template class MATNumeric<unsigned short>;
extern template class MATNumeric<int>;
extern template class MATNumeric<unsigned int>;
extern template class MATNumeric<float>;
extern template class MATNumeric<double>;
extern template class MATNumeric<long long>;
extern template class MATNumeric<unsigned long long>;
extern template class MATArray<signed char>;
extern template class MATArray<unsigned char>;
extern template class MATArray<short>;
extern template class MATArray<unsigned short>;
extern template class MATArray<int>;
extern template class MATArray<unsigned int>;
extern template class MATArray<float>;
extern template class MATArray<double>;
extern template class MATArray<long long>;
extern template class MATArray<unsigned long long>;
extern template class MATGatheredArray<signed char>;
extern template class MATGatheredArray<unsigned char>;
extern template class MATGatheredArray<short>;
extern template class MATGatheredArray<unsigned short>;
extern template class MATGatheredArray<int>;
extern template class MATGatheredArray<unsigned int>;
extern template class MATGatheredArray<float>;
extern template class MATGatheredArray<double>;
extern template class MATGatheredArray<long long>;
extern template class MATGatheredArray<unsigned long long>;

}  // namespace quvane
