#include "quvane/kadrel_waves/elf_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "elf_test_support.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

using namespace test_support;

std::string programBytes() {
  auto writer = programImage();
  std::ostringstream stream;
  writer.save(stream);
  return stream.str();
}

// Little-endian 32-bit field of an image.
void patch32(std::string& image, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    image[offset + i] = static_cast<char>(value >> (8 * i));
  }
}

std::uint32_t field32(const std::string& image, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, image.data() + offset, 4);
  return value;
}

std::uint16_t field16(const std::string& image, std::size_t offset) {
  std::uint16_t value = 0;
  std::memcpy(&value, image.data() + offset, 2);
  return value;
}

// The offset of section header `index`.
std::size_t sectionHeader(const std::string& image, std::size_t index) { return field32(image, 32) + 40 * index; }

std::string refusal(const std::string& path) {
  try {
    ElfReader reader(path);
  } catch (const ElfException& e) {
    return e.what();
  }
  return "accepted";
}

TEST(ElfException, Texts) {
  EXPECT_STREQ(ElfException("").what(), "ELF Exception");
  EXPECT_STREQ(ElfException("x").what(), "ELF Exception: x");
}

TEST(ElfReader, MagicCheck) {
  test::TempDir dir;
  const auto path = (dir.path() / "file").string();
  const std::pair<std::string, bool> cases[] = {
      {"", false}, {"\x7f" "EL", false}, {"\x7f" "ELF", true}, {"\x7f" "ELFxyz", true}, {"ELF\x7f", false},
      {"\x7f" "elf", false},
  };
  for (const auto& [bytes, elf] : cases) {
    writeBytes(path, bytes);
    EXPECT_EQ(isElfFile(path), elf) << bytes;
  }
  EXPECT_FALSE(isElfFile((dir.path() / "missing").string()));
  EXPECT_FALSE(isElfFile(dir.path().string()));
}

TEST(ElfReader, RefusedFiles) {
  test::TempDir dir;
  const auto path = (dir.path() / "image.elf").string();
  const std::string notValid = "ELF Exception: '" + path + "' is not a valid ELF file";
  const std::string unsupported = "ELF Exception: Unsupported binary file format\n";
  auto bigEndian = programBytes();
  bigEndian[5] = 2;
  auto sixtyFourBit = programBytes();
  sixtyFourBit[4] = 2;
  auto noClass = programBytes();
  noClass[4] = 0;
  auto tableOutside = programBytes();
  patch32(tableOutside, 32, static_cast<std::uint32_t>(tableOutside.size()) - 40);
  const std::pair<std::string, std::string> cases[] = {
      {"", notValid},
      {"\x7f" "EL", notValid},
      {"MZ\x90\x00 not an image", notValid},
      {"\x7f" "ELF", unsupported},
      {std::string("\x7f" "ELF\x01\x01\x01", 7).append(20, '\0'), unsupported},
      {bigEndian, unsupported},
      {sixtyFourBit, unsupported},
      {noClass, unsupported},
      {tableOutside, unsupported},
  };
  for (const auto& [bytes, message] : cases) {
    writeBytes(path, bytes);
    EXPECT_EQ(refusal(path), message) << bytes.size() << " bytes";
  }
  EXPECT_EQ(refusal((dir.path() / "missing.elf").string()),
            "ELF Exception: '" + (dir.path() / "missing.elf").string() + "' is not a valid ELF file");
}

TEST(ElfReader, SectionsByExactName) {
  test::TempDir dir;
  const auto path = (dir.path() / "program.elf").string();
  writeBytes(path, programBytes());
  ElfReader reader(path);
  const auto* text = reader.getSection(".text");
  EXPECT_EQ(std::string(text->getData(), text->getSize()), "\x44\x33\x22\x11\x88\x77\x66\x55");
  EXPECT_EQ(std::string(reader.getSection(".version_bin")->getData(), 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(reader.getSection(".wf_w")->getSize(), 4u);
  for (const std::string missing : {".tex", ".text2", ".wf_", "text", ".version"}) {
    try {
      reader.getSection(missing);
      ADD_FAILURE() << missing << " found";
    } catch (const ElfException& e) {
      EXPECT_EQ(std::string(e.what()), "ELF Exception: section '" + missing + "' not found");
    }
  }
}

TEST(ElfReader, FirstOfTwoSectionsOfOneName) {
  test::TempDir dir;
  const auto path = (dir.path() / "entry.elf").string();
  ElfWriter writer(3);
  writer.addDataSection("first", 5, ".twice");
  writer.addDataSection("second", 6, ".twice");
  ASSERT_TRUE(writer.saveToFile(path));
  ElfReader reader(path);
  const auto* section = reader.getSection(".twice");
  EXPECT_EQ(std::string(section->getData(), section->getSize()), "first");
}

TEST(ElfReader, NobitsSectionHoldsNoFileBytes) {
  test::TempDir dir;
  const auto path = (dir.path() / "program.elf").string();
  ElfWriter writer(2);
  auto placeholder = oneChannelWave("ph", 0x1000, {});
  placeholder->signal.placeholder = true;
  placeholder->signal.length = 512;
  writer.addWaveform(placeholder, SampleFormat{1}, true, 0);
  ASSERT_TRUE(writer.saveToFile(path));
  ElfReader reader(path);
  const auto* section = reader.getSection(".wf_ph");
  EXPECT_EQ(section->getType(), 8u);
  EXPECT_EQ(section->getSize(), 0u);
  EXPECT_EQ(section->getData(), nullptr);
}

// A header that points a section's bytes beyond the file would hand out memory that is not the
// image's; such a file is refused when it is opened.
TEST(ElfReader, SectionBytesOutsideTheFileAreRefused) {
  test::TempDir dir;
  const auto path = (dir.path() / "program.elf").string();
  const auto image = programBytes();
  const auto count = field16(image, 48);
  for (std::size_t index = 1; index < count; ++index) {
    for (const auto& [field, value] : {std::pair<std::size_t, std::uint32_t>{16, 0xFFFFFFF0u}, {20, 0x7FFFFFFFu}}) {
      auto broken = image;
      patch32(broken, sectionHeader(broken, index) + field, value);
      writeBytes(path, broken);
      EXPECT_NE(refusal(path).find("lies outside the file of " + std::to_string(image.size()) + " bytes"),
                std::string::npos)
          << "section " << index << " field " << field;
    }
  }
}

// Names that the name table cannot give read as empty; the sections stay reachable only by "".
TEST(ElfReader, UnreadableNamesMatchNothing) {
  test::TempDir dir;
  const auto path = (dir.path() / "program.elf").string();
  auto image = programBytes();
  patch32(image, sectionHeader(image, 2), 0xFFFFu);
  image[50] = 0x7F;  // e_shstrndx beyond the table
  writeBytes(path, image);
  ElfReader reader(path);
  EXPECT_THROW(reader.getSection(".text"), ElfException);
  EXPECT_EQ(reader.getSection("")->getType(), 0u);
}

TEST(ElfReader, ImageWithoutSections) {
  test::TempDir dir;
  const auto path = (dir.path() / "bare.elf").string();
  auto image = programBytes();
  image[48] = 0;
  image[49] = 0;
  writeBytes(path, image);
  ElfReader reader(path);
  EXPECT_THROW(reader.getSection(""), ElfException);
}

}  // namespace
}  // namespace quvane::kadrel
