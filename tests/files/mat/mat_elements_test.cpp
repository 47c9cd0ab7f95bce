// The element tree of MAT files: exact bytes of the small examples of the format, the golden
// files, reading back what is written (both forms of field-name lengths and text), and malformed
// input that must end in a clear error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "mat_golden_files.hpp"
#include "mat_test_support.hpp"
#include "quvane/files_mat/mat_elements.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

using test::Bytes;
using test::decoded;
using test::serialized;
using ::testing::HasSubstr;

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

template <typename T>
std::shared_ptr<MATArray<T>> as(const std::shared_ptr<MATBase>& e) {
  auto p = std::dynamic_pointer_cast<MATArray<T>>(e);
  EXPECT_NE(p, nullptr);
  return p;
}

const MATName& nameOf(const MATBase& e) {
  return dynamic_cast<const MATName&>(*e.children.at(2));
}

const MATDimension& dimsOf(const MATBase& e) {
  return dynamic_cast<const MATDimension&>(*e.children.at(1));
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
    out += (i % 8 == 7) ? '\n' : ' ';
  }
  return out;
}

// ---- bytes of the format's small examples ------------------------------------------------------

TEST(MatBytes, DoubleRowIsTheDescribedLayout) {
  MATArray<double> x("x", 1, 3, mxDOUBLE_CLASS, {1.5, 0.0, 2.0});
  const std::string expected = Bytes()
                                   .words({14, 80, 6, 8, 6, 0, 5, 8, 1, 3, 1, 1})
                                   .text("x")
                                   .zeros(7)
                                   .words({9, 24})
                                   .doubles({1.5, 0.0, 2.0})
                                   .str();
  EXPECT_EQ(serialized(x), expected);
}

TEST(MatBytes, PlaceholderIs56BytesWhateverTheValueType) {
  const std::string expected = Bytes().words({14, 48, 6, 8, 9, 0, 5, 8, 0, 0, 1, 0, 2, 0}).str();
  MATArray<double> d;
  MATArray<int> i;
  MATArray<unsigned char> u;
  EXPECT_EQ(serialized(d), expected);
  EXPECT_EQ(serialized(i), expected);
  EXPECT_EQ(serialized(u), expected);
  EXPECT_EQ(elementSize(u), 56u);
}

TEST(MatBytes, ScalarsAndLogicalsAreSmallDataElements) {
  struct Case {
    std::shared_ptr<MATBase> element;
    uint32_t flags;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {std::make_shared<MATArray<unsigned int>>("", 7u), 13, std::string("\x06\x00\x04\x00\x07\x00\x00\x00", 8)},
      {std::make_shared<MATArray<unsigned char>>("", static_cast<unsigned char>(200)), 9,
       std::string("\x02\x00\x01\x00\xC8\x00\x00\x00", 8)},
      {std::make_shared<MATLogicArray<bool>>("", true), 0x209, std::string("\x02\x00\x01\x00\x01\x00\x00\x00", 8)},
      {std::make_shared<MATLogicArray<bool>>("", false), 0x209, std::string("\x02\x00\x01\x00\x00\x00\x00\x00", 8)},
  };
  for (const auto& c : cases) {
    const std::string bytes = serialized(*c.element);
    EXPECT_EQ(bytes, Bytes().words({14, 48, 6, 8, c.flags, 0, 5, 8, 1, 1, 1, 0}).str() + c.tail) << c.flags;
  }
}

TEST(MatBytes, AllZeroDoublesAreStoredAsBytesOtherClassesKeepTheirType) {
  MATArray<double> zeros("", 1, 3, mxDOUBLE_CLASS, {0.0, -0.0, 0.0});
  EXPECT_EQ(serialized(zeros).substr(48), Bytes().words({2, 3}).zeros(8).str());
  MATArray<double> one("", 1, 2, mxDOUBLE_CLASS, {0.0, 1.0});
  EXPECT_EQ(serialized(one).substr(48), Bytes().words({9, 16}).doubles({0.0, 1.0}).str());
  MATArray<double> empty("", 0, 0, mxDOUBLE_CLASS, {});
  EXPECT_EQ(serialized(empty).substr(48), Bytes().words({2, 0}).str());
  MATArray<unsigned long long> u64("", 1, 8, mxUINT64_CLASS, std::vector<unsigned long long>(8, 0));
  EXPECT_EQ(serialized(u64).substr(48), Bytes().words({13, 64}).zeros(64).str());
}

TEST(MatBytes, ComplexWithZeroRealPartStoresEachPartByItself) {
  MATArray<double> c("", 1, 2, mxDOUBLE_CLASS, {0.0, 0.0}, {1.0, -2.5});
  const std::string bytes = serialized(c);
  EXPECT_EQ(bytes.substr(16, 8), Bytes().words({0x806, 0}).str());
  EXPECT_EQ(bytes.substr(48), Bytes().words({2, 2}).zeros(8).words({9, 16}).doubles({1.0, -2.5}).str());
}

// A gathered array writes the bytes of the MATArray of its values, whatever the block it is
// gathered in; values are 0 until `nonZero`, then k + 1 (doubles that are all zero use bytes).
template <typename T>
void expectGatheredLikeArray(uint32_t arrayClass, uint64_t rows, uint64_t columns, uint64_t nonZero) {
  std::vector<T> values(rows * columns);
  for (uint64_t k = nonZero; k < values.size(); ++k) {
    values[k] = static_cast<T>(k + 1);
  }
  MATGatheredArray<T> gathered("g", rows, columns, arrayClass, [&values](uint64_t first, uint64_t count, T* out) {
    ASSERT_LE(first + count, values.size());
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first), count, out);
  });
  MATArray<T> array("g", rows, columns, arrayClass, std::vector<T>(values));
  EXPECT_EQ(serialized(gathered), serialized(array)) << rows << " x " << columns << ", first non-zero " << nonZero;
}

TEST(MatBytes, GatheredArraysWriteTheBytesOfTheirValues) {
  constexpr uint64_t kBig = 100000;  // more than one gathered block of doubles
  struct Case {
    uint64_t rows, columns, nonZero;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 3, 0}, Case{3, 1, 3}, Case{1, kBig, 0}, Case{1, kBig, kBig - 1},
                        Case{1, kBig, kBig}, Case{2, 5, 7}}) {
    expectGatheredLikeArray<double>(mxDOUBLE_CLASS, c.rows, c.columns, c.nonZero);
    expectGatheredLikeArray<unsigned long long>(mxUINT64_CLASS, c.rows, c.columns, c.nonZero);
    expectGatheredLikeArray<unsigned int>(mxUINT32_CLASS, c.rows, c.columns, c.nonZero);
    expectGatheredLikeArray<short>(mxINT16_CLASS, c.rows, c.columns, c.nonZero);
  }
}

TEST(MatBytes, EmptyComplexStaysComplex) {
  MATArray<double> c("", 0, 0, mxDOUBLE_CLASS, {}, {});
  const std::string bytes = serialized(c);
  EXPECT_EQ(bytes.substr(16, 8), Bytes().words({0x806, 0}).str());
  EXPECT_EQ(bytes.substr(48), Bytes().words({2, 0, 2, 0}).str());
  EXPECT_EQ(bytes.substr(0, 8), Bytes().words({14, 56}).str());
}

TEST(MatBytes, TextIsWrittenAsUtf16CodeUnits) {
  MATString ab("", "ab");
  EXPECT_EQ(serialized(ab).substr(24), Bytes().words({5, 8, 1, 2, 1, 0, 4, 4, 0x00620061}).zeros(4).str());
  MATString empty("", "");
  EXPECT_EQ(serialized(empty).substr(24), Bytes().words({5, 8, 1, 0, 1, 0, 4, 0}).str());
  // Non-ASCII text: one unit per character (U+00E9, U+20AC), a surrogate pair beyond U+FFFF, and
  // a byte that is no UTF-8 taken as Latin-1.
  MATString accented("", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF");
  EXPECT_EQ(accented.characters, (std::vector<uint16_t>{0x68, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xFF}));
  EXPECT_EQ(dimsOf(accented).columns, 6);
}

TEST(MatBytes, NamesReplaceDotsAndPadToEight) {
  MATName dotted("dev1234.demods");
  EXPECT_EQ(dotted.text, "dev1234_demods");
  MATName three("abc");
  updateSizes(three);
  EXPECT_EQ(serialized(three), Bytes().words({1, 3}).text("abc").zeros(5).str());
  MATName empty("");
  EXPECT_EQ(serialized(empty), Bytes().words({1, 0}).str());
  EXPECT_EQ(elementSize(MATName("ninechars")), 24u);
  EXPECT_EQ(elementSize(MATDimension(1, 1)), 16u);
  EXPECT_EQ(elementSize(MATFlags(6)), 16u);
  MATArray<double> named("dev1.demods", 1, 1, mxDOUBLE_CLASS, {1.0});
  EXPECT_EQ(nameOf(named).text, "dev1_demods");
}

TEST(MatBytes, StructHeadHoldsASignedFieldNameLength) {
  MATStruct s("", 1, 1, std::vector<std::string>{"x", "value"});
  const std::string bytes = serialized(s);
  const std::string head = Bytes()
                               .words({14, static_cast<uint32_t>(bytes.size() - 8), 6, 8, 2, 0, 5, 8, 1, 1, 1, 0,
                                       0x00040005, 6, 1, 12})
                               .text("x")
                               .zeros(5)
                               .text("value")
                               .zeros(1 + 4)
                               .str();
  ASSERT_EQ(bytes.size(), head.size() + 2 * 56);
  EXPECT_EQ(bytes.substr(0, head.size()), head);
}

TEST(MatBytes, FieldNamesAreWrittenInTheLongestNamePlusOne) {
  MATStruct s("", 1, 1, std::vector<std::string>{"a", "header"});
  auto& names = dynamic_cast<MATFieldNames&>(*s.children.at(4));
  EXPECT_EQ(names.nameLength, 7u);
  EXPECT_EQ(serialized(names), Bytes().words({1, 14}).text("a").zeros(6).text("header").zeros(1 + 2).str());
  MATStruct none("", 1, 1, std::vector<std::string>{});
  EXPECT_EQ(dynamic_cast<MATFieldNameLength&>(*none.children.at(3)).nameLength, 1u);
  EXPECT_EQ(serialized(*none.children.at(4)), Bytes().words({1, 0}).str());
  EXPECT_EQ(none.children.size(), 5u);
}

TEST(MatStructs, SetPlacesAndNamesTheValue) {
  MATStruct s("", 1, 2, std::vector<std::string>{"a", "b"});
  auto value = std::make_shared<MATArray<double>>("old", 1, 1, mxDOUBLE_CLASS, std::vector<double>{3.0});
  s.set(0, 1, 1, value);
  EXPECT_EQ(s.children.at(8), value);
  EXPECT_EQ(nameOf(*value).text, "b");
  EXPECT_THROW(s.set(0, 2, 0, value), std::out_of_range);
  EXPECT_THROW(s.set(0, 0, 2, value), std::out_of_range);
  EXPECT_THROW(s.set(1, 0, 0, value), std::out_of_range);
}

TEST(MatStructs, ElementsAreStoredColumnByColumn) {
  // (row, column, field) of a 2 x 3 struct of two fields, and the slot after the five head
  // elements that the file's column-major order gives it.
  struct Case {
    uint64_t row, column, field, slot;
  };
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 2}, {0, 1, 1, 5}, {1, 1, 0, 6}, {0, 2, 0, 8}, {1, 2, 1, 11}};
  MATStruct s("", 2, 3, std::vector<std::string>{"a", "b"});
  for (const auto& c : cases) {
    auto value = std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector<double>{1.0});
    s.set(c.row, c.column, c.field, value);
    EXPECT_EQ(s.children.at(5 + c.slot), value) << c.row << "," << c.column << "," << c.field;
  }
}

TEST(MatStructs, UnsetSlotsShareOnePlaceholder) {
  MATStruct s("", 1, 3, std::vector<std::string>{"a", "b"});
  ASSERT_EQ(s.children.size(), 5u + 6u);
  for (size_t i = 6; i < s.children.size(); ++i) {
    EXPECT_EQ(s.children[i], s.children[5]);
  }
}

TEST(MatStructs, OneByOneStructWritesItsFieldsAsVariables) {
  MATStruct flat("", 1, 1, std::vector<std::string>{"x", "value"});
  flat.set(0, 0, 0, std::make_shared<MATArray<unsigned int>>("", 7u));
  updateSizes(flat);
  std::ostringstream out(std::ios::binary);
  flat.write(out);
  MATArray<unsigned int> alone("x", 7u);
  // An unset field is the shared placeholder, which no `set` has named.
  MATArray<unsigned char> placeholder;
  EXPECT_EQ(out.str(), serialized(alone) + serialized(placeholder));

  MATStruct row("", 1, 3, std::vector<std::string>{"a"});
  updateSizes(row);
  std::ostringstream rowOut(std::ios::binary);
  row.write(rowOut);
  EXPECT_EQ(rowOut.str(), serialized(row));
}

TEST(MatCells, SlotsAndBounds) {
  MATCell c("", 1, 2);
  c.set(0, std::make_shared<MATArray<unsigned int>>("kept", 1u));
  EXPECT_EQ(nameOf(*c.children.at(3)).text, "kept");
  EXPECT_THROW(c.set(2, c.children.at(3)), std::out_of_range);
  const std::string bytes = serialized(c);
  MATArray<unsigned char> placeholder;
  EXPECT_EQ(bytes.substr(bytes.size() - 56), serialized(placeholder));
  MATCell empty("", 0, 0);
  EXPECT_EQ(empty.children.size(), 3u);
  EXPECT_EQ(serialized(empty), Bytes().words({14, 40, 6, 8, 1, 0, 5, 8, 0, 0, 1, 0}).str());
}

TEST(MatElements, RefusedClassesAndNames) {
  EXPECT_THAT(messageOf([] { MATArray<double>("", 1, 1, mxSTRUCT_CLASS, {1.0}); }),
              HasSubstr("Not supported data type for matrix."));
  EXPECT_THAT(messageOf([] { MATArray<double>("", 1, 1, mxSPARSE_CLASS, {1.0}); }),
              HasSubstr("Not supported data type for matrix."));
  MATArray<double> broken("", 1, 1, mxDOUBLE_CLASS, {1.0});
  broken.children.at(2) = std::make_shared<MATFlags>(6);
  EXPECT_THAT(messageOf([&] { broken.updateName("x"); }), HasSubstr("Element is not of type MATName."));
  broken.children.resize(2);
  EXPECT_THROW(broken.updateName("x"), std::out_of_range);
  EXPECT_THAT(messageOf([] { createElement(MATFlags(5)); }), HasSubstr("Not yet implemented."));
  // Extents beyond the format's 32-bit fields would be cut and read as another shape.
  for (uint64_t extent : {uint64_t{1} << 31, uint64_t{1} << 40}) {
    EXPECT_THROW(MATStruct("", 1, extent, std::vector<std::string>{}), QVException);
    EXPECT_THAT(messageOf([&] { MATCell("", extent, 0); }), HasSubstr("exceeds"));
    EXPECT_THAT(messageOf([&] { MATArray<double>("", extent, 0, mxDOUBLE_CLASS, {}); }), HasSubstr("exceeds"));
  }
  EXPECT_THAT(messageOf([] { createElement(MATTag{miUTF8, 0, false, 0}); }), HasSubstr("Not yet implemented."));
}

TEST(MatElements, TypeAndClassTexts) {
  const std::vector<std::pair<uint32_t, std::string>> types = {
      {1, "miINT8"}, {9, "miDOUBLE"}, {13, "miUINT64"}, {15, "miCOMPRESSED"}, {18, "miUTF32"},
      {0, "Illegal type"}, {8, "Illegal type"}, {11, "Illegal type"}, {19, "Illegal type"}};
  for (const auto& [code, text] : types) {
    std::ostringstream s;
    dataTypeName(s, code);
    EXPECT_EQ(s.str(), text) << code;
  }
  const std::vector<std::pair<uint32_t, std::string>> classes = {
      {1, "mxCELL_CLASS"}, {6, "mxDOUBLE_CLASS"}, {15, "mxUINT64_CLASS"}, {0, "Illegal type"}, {16, "Illegal type"}};
  for (const auto& [code, text] : classes) {
    std::ostringstream s;
    arrayClassName(s, code);
    EXPECT_EQ(s.str(), text) << code;
  }
}

// ---- golden files ------------------------------------------------------------------------------

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compressed files are compared by what they inflate to, so another zlib build that packs the
// same bytes differently still passes; the uncompressed files byte for byte.
std::vector<std::string> inflatedElements(const std::string& file) {
  std::vector<std::string> parts;
  std::istringstream in(file, std::ios::binary);
  in.seekg(128);
  while (in.peek() != EOF) {
    MATTag tag;
    readTag(tag, in);
    std::vector<uint8_t> packed(tag.bytes), plain;
    in.read(reinterpret_cast<char*>(packed.data()), tag.bytes);
    EXPECT_EQ(tag.type, static_cast<uint32_t>(miCOMPRESSED));
    decompressVector(packed, plain);
    parts.emplace_back(plain.begin(), plain.end());
  }
  return parts;
}

TEST(MatGolden, FilesMatchTheCheckedInCopies) {
  for (const auto& file : test::goldenFiles()) {
    const std::string actual = test::goldenBytes(file);
    // Regenerating the set: run with QUVANE_MAT_GOLDEN_OUT=<folder>, check the files by hand
    // and with Octave, and copy them into the golden folder.
    if (const char* out = std::getenv("QUVANE_MAT_GOLDEN_OUT")) {
      std::ofstream(std::string(out) + "/" + file.name, std::ios::binary) << actual;
    }
    const std::string expected = readFile(std::string(QUVANE_MAT_GOLDEN_DIR) + "/" + file.name);
    ASSERT_FALSE(expected.empty()) << file.name << " is missing from the golden folder";
    EXPECT_EQ(actual.substr(0, 128), expected.substr(0, 128)) << file.name;
    if (file.compressed) {
      EXPECT_EQ(inflatedElements(actual), inflatedElements(expected)) << file.name;
    } else {
      EXPECT_TRUE(actual == expected) << file.name << " differs from its golden copy";
    }
  }
}

TEST(MatGolden, HeaderLayout) {
  std::ostringstream out(std::ios::binary);
  writeMATHeader(out);
  const std::string header = out.str();
  ASSERT_EQ(header.size(), 128u);
  EXPECT_EQ(header.substr(0, 38), "MATLAB 5.0 MAT-file, Created by raVIZO");
  EXPECT_EQ(header.substr(38, 124 - 38), std::string(86, ' '));
  EXPECT_EQ(header.substr(124), std::string("\x00\x01IM", 4));
}

// ---- reading -----------------------------------------------------------------------------------

TEST(MatReading, TagsOfBothForms) {
  MATTag small;
  std::istringstream in(Bytes().words({0x00040006, 12, 0x10000, 0xAB}).str());
  readTag(small, in);
  EXPECT_EQ(small.type, 6u);
  EXPECT_EQ(small.bytes, 4u);
  EXPECT_TRUE(small.compressed);
  EXPECT_EQ(small.data, 12u);
  MATTag tiny;
  readTag(tiny, in);
  EXPECT_EQ(tiny.type, 0u);
  EXPECT_EQ(tiny.bytes, 1u);
}

TEST(MatReading, NumericElements) {
  MATNumeric<short> shorts;
  std::istringstream s(Bytes().words({3, 6}).raw("\x01\x00\x02\x00\x03\x00", 6).zeros(2).words({99}).str());
  shorts.deserialize(s);
  EXPECT_EQ(shorts.values, (std::vector<short>{1, 2, 3}));
  EXPECT_EQ(s.tellg(), 16);

  MATNumeric<unsigned char> bytes;
  std::istringstream b(Bytes().words({0x00030002}).raw("\x07\x08\x09\x00", 4).words({99}).str());
  bytes.deserialize(b);
  EXPECT_EQ(bytes.values, (std::vector<unsigned char>{7, 8, 9}));
  EXPECT_EQ(b.tellg(), 8);

  MATNumeric<double> none;
  std::istringstream d(Bytes().words({0x00040009, 1}).str());
  none.deserialize(d);
  EXPECT_TRUE(none.values.empty());

  // A small form claiming more than its four data bytes holds takes only what they hold.
  MATNumeric<unsigned char> overlong;
  std::istringstream o(Bytes().words({0x00090002}).raw("\x01\x02\x03\x04", 4).str());
  overlong.deserialize(o);
  EXPECT_EQ(overlong.values.size(), 4u);
}

TEST(MatReading, FlagsAndFactory) {
  MATFlags flags;
  std::istringstream in(Bytes().words({6, 8, 0x0806, 0}).str());
  flags.deserialize(in);
  EXPECT_EQ(flags.arrayClass(), 6u);
  EXPECT_TRUE(flags.complex);
  EXPECT_FALSE(flags.global);
  EXPECT_FALSE(flags.logical);
  auto made = std::dynamic_pointer_cast<MATArray<double>>(createElement(flags));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->complex);
}

TEST(MatReading, SmallFormElementReadsAsPlaceholderAfterEightBytes) {
  std::istringstream in(Bytes().words({0x00040006, 5, 77}).str());
  auto element = readElement(in);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(dimsOf(*element).rows, 0);
  EXPECT_EQ(in.tellg(), 8);
}

std::string matrixOf(uint32_t arrayClass, uint32_t rows, uint32_t columns, const std::string& part) {
  const std::string body = Bytes().words({6, 8, arrayClass, 0, 5, 8, rows, columns, 1, 0}).str() + part;
  return Bytes().words({14, static_cast<uint32_t>(body.size())}).str() + body;
}

TEST(MatReading, ArraysFromTheirStoredTypes) {
  auto shorts = as<short>(decoded(matrixOf(10, 2, 3, Bytes().words({3, 12}).raw("\1\0\2\0\3\0\4\0\5\0\6\0", 12).zeros(4).str())));
  EXPECT_EQ(shorts->real, (std::vector<short>{1, 2, 3, 4, 5, 6}));

  struct Case {
    std::string part;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {Bytes().words({2, 4}).raw("\1\2\3\4", 4).zeros(4).str(), {1, 2, 3, 4}},
      {Bytes().words({3, 8}).raw("\1\0\xFE\xFF\3\0\4\0", 8).str(), {1, -2, 3, 4}},
      {Bytes().words({4, 8}).raw("\1\0\xFE\xFF\3\0\4\0", 8).str(), {1, 65534, 3, 4}},
      {Bytes().words({5, 16, 1, 0xFFFFFFFF, 3, 4}).str(), {1, -1, 3, 4}},
      {Bytes().words({9, 32}).doubles({1, 2, 3, 4.5}).str(), {1, 2, 3, 4.5}},
      {Bytes().words({0x00040002}).raw("\1\2\3\4", 4).str(), {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    auto d = as<double>(decoded(matrixOf(6, 2, 2, c.part)));
    EXPECT_EQ(d->real, c.values);
  }
  EXPECT_THAT(messageOf([] { decoded(matrixOf(6, 1, 1, Bytes().words({7, 4, 0}).str())); }),
              HasSubstr("Unsupported compression method of double values."));
}

TEST(MatReading, FieldNamesEndAtTheirFirstZero) {
  MATFieldNames names;
  names.nameLength = 32;
  std::string raw(64, '\0');
  raw.replace(0, 5, "alpha");
  raw.replace(32, 4, "beta");
  raw[40] = 'x';  // after the terminating zero: not part of the name
  std::istringstream in(Bytes().words({1, 64}).text(raw).str());
  names.deserialize(in);
  EXPECT_EQ(names.names, (std::vector<std::string>{"alpha", "beta"}));
}

TEST(MatReading, FieldNameLengthInEitherIntegerType) {
  for (uint32_t word : {0x00040005u, 0x00040006u}) {
    MATFieldNameLength length;
    std::istringstream in(Bytes().words({word, 9}).str());
    length.deserialize(in);
    EXPECT_EQ(length.nameLength, 9u) << word;
  }
  MATFieldNameLength normal;
  std::istringstream in(Bytes().words({5, 4, 12, 0}).str());
  normal.deserialize(in);
  EXPECT_EQ(normal.nameLength, 12u);
  EXPECT_EQ(in.tellg(), 16);
}

TEST(MatReading, DecompressionErrorsCarryZlibCodes) {
  std::vector<uint8_t> out;
  EXPECT_EQ(messageOf([&] { decompressVector({}, out); }), "Error during zlib decompression: (-5) ");
  std::vector<uint8_t> packed;
  compressVector(std::vector<uint8_t>(100, 7), packed);
  packed.resize(packed.size() / 2);
  out.clear();
  EXPECT_EQ(messageOf([&] { decompressVector(packed, out); }), "Error during zlib decompression: (-5) ");
  out.clear();
  EXPECT_THAT(messageOf([&] { decompressVector({1, 2, 3, 4, 5, 6}, out); }),
              HasSubstr("Error during zlib decompression: (-3) incorrect header check"));
  compressVector(std::vector<uint8_t>(1 << 20, 0), packed);
  out.clear();
  EXPECT_THAT(messageOf([&] { decompressVector(packed, out, 1000); }), HasSubstr("inflates to more than 1000 bytes"));
}

// ---- round trips -------------------------------------------------------------------------------

TEST(MatRoundTrip, EveryGoldenVariableReadsBackAsWritten) {
  for (const auto& file : test::goldenFiles()) {
    for (const auto& element : file.variables()) {
      updateSizes(*element);
      std::string bytes;
      if (file.compressed) {
        MATCompressed packed(*element);
        updateSizes(packed);
        bytes = serialized(packed);
      } else {
        bytes = serialized(*element);
      }
      auto back = decoded(bytes);
      ASSERT_NE(back, nullptr);
      updateSizes(*back);
      // Written again, the element read back gives the bytes it was read from.
      EXPECT_EQ(hex(serialized(*back)), hex(serialized(*element))) << file.name << " " << nameOf(*element).text;
    }
  }
}

TEST(MatRoundTrip, ValuesNamesAndShapes) {
  auto s = std::make_shared<MATStruct>("top", 1, 2, std::vector<std::string>{"v", "t"});
  s->set(0, 0, 0, std::make_shared<MATArray<long long>>("", 2, 1, mxINT64_CLASS, std::vector<long long>{-5, 1LL << 40}));
  s->set(0, 1, 1, std::make_shared<MATString>("", "h\xC3\xA9 \xF0\x9F\x98\x80"));
  auto cell = std::make_shared<MATCell>("", 1, 2);
  cell->set(1, std::make_shared<MATArray<float>>("", 1, 1, mxSINGLE_CLASS, std::vector<float>{2.5f}));
  s->set(0, 1, 0, cell);
  auto back = std::dynamic_pointer_cast<MATStruct>(decoded(serialized(*s)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(nameOf(*back).text, "top");
  EXPECT_EQ(back->fieldNames, (std::vector<std::string>{"v", "t"}));
  EXPECT_EQ(back->rows, 1u);
  EXPECT_EQ(back->columns, 2u);
  EXPECT_EQ(as<long long>(back->children.at(5))->real, (std::vector<long long>{-5, 1LL << 40}));
  EXPECT_EQ(dimsOf(*back->children.at(5)).rows, 2);
  auto text = std::dynamic_pointer_cast<MATString>(back->children.at(8));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "h\xC3\xA9 \xF0\x9F\x98\x80");
  auto backCell = std::dynamic_pointer_cast<MATCell>(back->children.at(7));
  ASSERT_NE(backCell, nullptr);
  EXPECT_EQ(as<float>(backCell->children.at(4))->real, (std::vector<float>{2.5f}));
}

TEST(MatRoundTrip, TextInTheFormatsOtherCharacterTypes) {
  struct Case {
    std::string data;
    uint32_t columns;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Bytes widened with their sign, as older files hold them: read back as those bytes.
      {Bytes().words({4, 4, 0xFFE90068}).zeros(4).str(), 2, "h\xE9"},
      {Bytes().words({16, 3}).raw("h\xC3\xA9", 3).zeros(5).str(), 2, "h\xC3\xA9"},
      {Bytes().words({0x00020010}).raw("ab\0\0", 4).str(), 2, "ab"},
      {Bytes().words({18, 8, 0x68, 0x1F600}).str(), 3, "h\xF0\x9F\x98\x80"},
      {Bytes().words({17, 4, 0x00E90068}).zeros(4).str(), 2, "h\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto text = std::dynamic_pointer_cast<MATString>(decoded(matrixOf(4, 1, c.columns, c.data)));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), c.text);
  }
}

TEST(MatRoundTrip, StructWithAnUnsignedFieldNameLength) {
  MATStruct s("", 1, 1, std::vector<std::string>{"x"});
  s.set(0, 0, 0, std::make_shared<MATArray<unsigned int>>("", 3u));
  std::string bytes = serialized(s);
  // The other form of the length: miUINT32.
  bytes.replace(48, 4, Bytes().words({0x00040006}).str());
  auto back = std::dynamic_pointer_cast<MATStruct>(decoded(bytes));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->fieldNames, std::vector<std::string>{"x"});
}

// ---- malformed input ---------------------------------------------------------------------------

TEST(MatMalformed, ClearErrorsNamingTheProblem) {
  const std::string dims = Bytes().words({6, 8, 6, 0}).str();
  struct Case {
    std::string what;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"truncated tag", std::string("\x0e\x00\x00", 3), "an element tag needs 4 bytes"},
      {"element longer than the file", Bytes().words({14, 4096}).zeros(16).str(), "an array element needs 4096 bytes"},
      {"huge extents", matrixOf(6, 100000, 100000, Bytes().words({9, 0}).str()), "array data needs"},
      {"negative extents", matrixOf(6, 0xFFFFFFFF, 1, Bytes().words({9, 0}).str()), "negative array dimensions"},
      {"three extents", Bytes().words({14, 40, 6, 8, 6, 0, 5, 12, 1, 2, 3, 0, 1, 0}).str(), "more than two dimensions"},
      {"sparse", matrixOf(5, 1, 1, ""), "Not yet implemented."},
      {"flags of 4 bytes", Bytes().words({14, 16, 6, 4, 6, 0}).str(), "array flags with 4 bytes"},
      {"field-name length 0", matrixOf(2, 1, 1, Bytes().words({0x00040005, 0, 1, 0}).str()), "field-name length 0"},
      {"negative field-name length", matrixOf(2, 1, 1, Bytes().words({0x00040005, 0xFFFFFFFF, 1, 0}).str()),
       "field-name length -1"},
      {"field names not whole", matrixOf(2, 1, 1, Bytes().words({0x00040005, 4, 1, 6}).zeros(8).str()),
       "no whole number of names"},
      {"struct of too many values", matrixOf(2, 65536, 65536, Bytes().words({0x00040005, 4, 1, 4}).text("abc").zeros(5).str()),
       "field values"},
      {"cell of too many cells", matrixOf(1, 65536, 65536, ""), "cells in"},
      {"compressed garbage", Bytes().words({15, 4}).raw("\1\2\3\4", 4).zeros(4).str(), "(-3)"},
      {"character count mismatch", matrixOf(4, 1, 5, Bytes().words({4, 4, 0x00620061}).zeros(4).str()),
       "holds 2"},
      {"text of another type", matrixOf(4, 1, 1, Bytes().words({9, 8}).doubles({1}).str()), "character data of type 9"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(messageOf([&] { decoded(c.bytes); }), HasSubstr(c.message)) << c.what;
  }
}

TEST(MatMalformed, DeepNestingIsRefused) {
  // A cell holding a cell holding a cell ... 200 levels deep.
  std::string inner = Bytes().words({14, 0}).str();
  for (int i = 0; i < 200; ++i) {
    inner = matrixOf(1, 1, 1, inner);
  }
  EXPECT_THAT(messageOf([&] { decoded(inner); }), HasSubstr("nested deeper than"));
}

TEST(MatMalformed, NestedCompressionIsBoundedToo) {
  MATArray<double> value("v", 1, 1, mxDOUBLE_CLASS, {1.0});
  updateSizes(value);
  std::string bytes = serialized(value);
  for (int i = 0; i < 150; ++i) {
    std::vector<uint8_t> packed;
    compressVector(std::vector<uint8_t>(bytes.begin(), bytes.end()), packed);
    bytes = Bytes().words({15, static_cast<uint32_t>(packed.size())}).raw(packed.data(), packed.size()).str();
  }
  EXPECT_THAT(messageOf([&] { decoded(bytes); }), HasSubstr("nested deeper than"));
}

// Every prefix of a valid element and every single damaged byte ends in an exception or a
// result, never in a crash or an oversized allocation (the sanitizers watch this test).
TEST(MatMalformed, TruncatedAndDamagedFilesNeverCrash) {
  auto golden = test::goldenFiles();
  for (const auto& file : {golden[1], golden[2], golden[4], golden[6]}) {
    const auto element = file.variables().front();
    updateSizes(*element);
    std::string bytes = serialized(*element);
    if (file.compressed) {
      MATCompressed packed(*element);
      bytes = serialized(packed);
    }
    for (size_t length = 0; length < bytes.size(); ++length) {
      EXPECT_THROW(decoded(bytes.substr(0, length)), std::exception) << file.name << " cut at " << length;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      for (char damage : {'\xFF', '\x7F', '\x00'}) {
        std::string broken = bytes;
        broken[i] = damage;
        try {
          decoded(broken);
        } catch (const std::exception&) {
        }
      }
    }
  }
}

}  // namespace
}  // namespace quvane
