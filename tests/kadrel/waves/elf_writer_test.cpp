#include "quvane/kadrel_waves/elf_writer.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <sstream>
#include <streambuf>

#include "elf_test_support.hpp"
#include "quvane/kadrel_waves/elf_reader.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

using namespace test_support;

std::string sectionBytes(const ElfReader& reader, const std::string& name) {
  const auto* section = reader.getSection(name);
  return {section->getData(), static_cast<std::size_t>(section->getSize())};
}

TEST(ElfWriter, StreamAndFileGetTheSameImage) {
  test::TempDir dir;
  const auto path = (dir.path() / "program.elf").string();
  auto writer = programImage();
  std::ostringstream stream;
  ASSERT_TRUE(writer.save(stream));
  ASSERT_TRUE(writer.saveToFile(path));
  EXPECT_EQ(readBytes(path), stream.str());
  EXPECT_EQ(stream.str().substr(0, 4), "\x7f" "ELF");
}

TEST(ElfWriter, SectionsReadBackByName) {
  test::TempDir dir;
  const auto path = (dir.path() / "program.elf").string();
  {
    ElfWriter writer(2);
    auto raw = writer.addWaveform(oneChannelWave("first", 0x100, {1.0, -1.0, 0.5}), SampleFormat{0}, false, 64);
    EXPECT_EQ(raw->getSize(), 6u);
    // The image holds its own copy of the samples.
    raw.reset();
    writer.addCodeSection({0x04030201u});
    const std::string metadata = "{\"waves\":[]}";
    writer.addDataSection(metadata.data(), static_cast<std::uint32_t>(metadata.size()), ".waveforms");
    ASSERT_TRUE(writer.saveToFile(path));
  }
  ElfReader reader(path);
  EXPECT_EQ(sectionBytes(reader, ".wf_first"), std::string("\xFC\x7F\x04\x80\x00\x40", 6));
  EXPECT_EQ(sectionBytes(reader, ".dd_first"), std::string(64, '\0'));
  EXPECT_EQ(sectionBytes(reader, ".text"), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(sectionBytes(reader, ".waveforms"), "{\"waves\":[]}");
  EXPECT_EQ(reader.getSection(".text")->getType(), 1u);
  EXPECT_EQ(reader.getSection(".shstrtab")->getType(), 3u);
}

TEST(ElfWriter, FailedStreamGetsNothing) {
  auto writer = programImage();
  std::ostringstream stream;
  stream.setstate(std::ios::failbit);
  EXPECT_FALSE(writer.save(stream));
  EXPECT_TRUE(stream.str().empty());
}

// A stream that takes only a few bytes, as a full disk would.
class ShortBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    const auto taken = std::min<std::streamsize>(count, room_);
    room_ -= taken;
    return taken;
  }
  int_type overflow(int_type c) override { return room_-- > 0 ? c : traits_type::eof(); }

 private:
  std::streamsize room_ = 10;
};

TEST(ElfWriter, WriteFailureIsReported) {
  auto writer = programImage();
  ShortBuffer buffer;
  std::ostream stream(&buffer);
  EXPECT_FALSE(writer.save(stream));
}

TEST(ElfWriter, UnwritablePathsFailWithoutCreatingAnything) {
  test::TempDir dir;
  auto writer = programImage();
  const auto missingFolder = dir.path() / "missing" / "program.elf";
  EXPECT_FALSE(writer.saveToFile(missingFolder.string()));
  EXPECT_FALSE(boost::filesystem::exists(missingFolder.parent_path()));
  EXPECT_FALSE(writer.saveToFile(dir.path().string()));
  EXPECT_TRUE(boost::filesystem::is_directory(dir.path()));
}

TEST(ElfWriter, SavingReplacesALongerFile) {
  test::TempDir dir;
  const auto path = (dir.path() / "entry.elf").string();
  writeBytes(path, std::string(100000, 'x'));
  ElfWriter writer(3);
  writer.addDataSection("abcd", 4, ".a");
  ASSERT_TRUE(writer.saveToFile(path));
  std::ostringstream stream;
  ASSERT_TRUE(writer.save(stream));
  EXPECT_EQ(readBytes(path), stream.str());
}

// The same writer saved twice gives the same bytes: saving lays out, it does not add.
TEST(ElfWriter, SavingTwiceGivesTheSameBytes) {
  auto writer = programImage();
  std::ostringstream first;
  std::ostringstream second;
  ASSERT_TRUE(writer.save(first));
  ASSERT_TRUE(writer.save(second));
  EXPECT_EQ(first.str(), second.str());
}

}  // namespace
}  // namespace quvane::kadrel
