#include "quvane/kadrel_compiler/program_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"

namespace quvane::kadrel {
namespace {

std::string inflate(const std::string& stream, std::size_t size) {
  std::string text(size, '\0');
  uLongf length = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(text.data()), &length,
                       reinterpret_cast<const Bytef*>(stream.data()), stream.size()),
            Z_OK);
  text.resize(length);
  return text;
}

TEST(ProgramImageTest, CompressedTextIsACompleteZlibStream) {
  EXPECT_EQ(compressText("", "out.elf"), std::string("\x78\xda\x03\x00\x00\x00\x00\x01", 8));
  // Larger than one output step, so the loop runs more than once.
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i * 7919 % 100003) + " ";
  const std::string stream = compressText(text, "out.elf");
  EXPECT_EQ(stream.substr(0, 2), "\x78\xda");
  EXPECT_EQ(inflate(stream, text.size()), text);
}

TEST(ProgramImageTest, VersionRecordsPerGeneration) {
  const std::uint32_t packed = (23U << 24) | (2U << 16) | 41338U;
  struct Case {
    std::uint32_t device;
    std::string target;
    std::uint32_t tag;
  };
  for (const Case& c : {Case{CATRELLI, "tarvok", 0x76726174}, Case{CATRELQA, "tarvok", 0x76726174},
                        Case{EVRANO, "belmir", 0x6d6c6562}, Case{FENVIKQA, "sorvaj", 0x76726f73},
                        Case{FENVIKSG, "sorvaj", 0x76726f73}, Case{FENVIKQC, "sorvaj", 0x76726f73}}) {
    EXPECT_EQ(targetGeneration(c.device), c.target);
    const auto words = makeVersionBin(c.device, 69072);
    EXPECT_EQ(words, (std::array<std::uint32_t, 4>{packed, c.tag, 69072, 0})) << c.device;
    EXPECT_EQ(makeVersionJson(c.device, 69072, 0, {}),
              "{\"compiler\":\"" + std::to_string(packed) + "\",\"target\":\"" + c.target +
                  "\",\"bitstream\":\"69072\"}\n");
  }
}

TEST(ProgramImageTest, VersionJsonRecordsTriggeringAndOptions) {
  const std::string head = "{\"compiler\":\"" + std::to_string((23U << 24) | (2U << 16) | 41338U) +
                           "\",\"target\":\"tarvok\",\"bitstream\":\"38322\"";
  EXPECT_EQ(makeVersionJson(CATRELLI, 38322, 1, {"RT", "MF"}),
            head + ",\"external_triggering\":\"dio\",\"required_options\":[\"MF\",\"RT\"]}\n");
  EXPECT_EQ(makeVersionJson(CATRELLI, 38322, 2, {}), head + ",\"external_triggering\":\"qsync\"}\n");
  EXPECT_EQ(makeVersionJson(CATRELLI, 38322, 3, {"ME"}), head + ",\"required_options\":[\"ME\"]}\n");
}

TEST(ProgramImageTest, ArgumentsJson) {
  EXPECT_EQ(makeArgumentsJson("out/awg 0.elf", "", {}), "{\"destination\":\"out\\/awg 0.elf\",\"waves\":\"\"}\n");
  EXPECT_EQ(makeArgumentsJson("a.elf", "/src/p.kad", {"/w/x.csv", "folder"}),
            "{\"destination\":\"a.elf\",\"source\":\"\\/src\\/p.kad\",\"waves\":[\"\\/w\\/x.csv\",\"folder\"]}\n");
}

TEST(ProgramImageTest, NothingToWriteBeforeACompile) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  std::ostringstream out;
  try {
    compiler.writeToStream(out, "x.elf");
    FAIL() << "no exception";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()), "nothing to write, empty input");
  }
  EXPECT_TRUE(out.str().empty());
}

TEST(ProgramImageTest, ACompileWithErrorsWritesNothing) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  compiler.compileString("var x = 1;\n");
  // Errors a compile reported without failing, as a lexer error recovered from leaves them.
  compiler.impl().compiler.parserContext.setError();
  std::ostringstream out;
  compiler.writeToStream(out, "x.elf");
  EXPECT_TRUE(out.str().empty());

  const auto path = std::filesystem::temp_directory_path() / "kadrel_image_test_error.elf";
  std::ofstream(path) << "old content";
  compiler.writeToFile(path.string());
  EXPECT_EQ(std::filesystem::file_size(path), 0U);
  std::filesystem::remove(path);
}

TEST(ProgramImageTest, WritingIsRepeatableAndFailuresNameTheDestination) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  compiler.compileString("var x = 5;\n");
  std::ostringstream first;
  std::ostringstream second;
  compiler.writeToStream(first, "a.elf");
  compiler.writeToStream(second, "a.elf");
  EXPECT_EQ(first.str().substr(0, 4), "\x7f" "ELF");
  EXPECT_EQ(first.str(), second.str());

  const std::string path = "/nonexistent-folder/x.elf";
  try {
    compiler.writeToFile(path);
    FAIL() << "no exception";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()), "Could not write to file '" + path + "': invalid path or filename");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The image in memory, in a string or in the caller's room (asked for once, of the image's size,
// and written no further), is the one a stream gets; an image larger than the device takes is
// refused before any of it is written, whichever way it is written.
TEST(ProgramImageTest, ImagesBeyondWhatTheDeviceTakesAreRefusedAndTheRestWrittenAlike) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  compiler.compileString("wave w = ramp(2048, -1, 1);\nplayWave(w);\n");
  std::ostringstream stream;
  compiler.writeToStream(stream, "w.elf");
  const std::string image = compiler.writeToString("w.elf");
  EXPECT_EQ(image, stream.str());
  ASSERT_GT(image.size(), 4096u);
  std::vector<std::size_t> asked;
  std::string room(image.size() + 8, '\xAA');
  const auto intoRoom = [&](std::size_t bytes) {
    asked.push_back(bytes);
    return room.data();
  };
  EXPECT_EQ(compiler.writeInto("w.elf", intoRoom), image.size());
  EXPECT_EQ(asked, std::vector<std::size_t>{image.size()});
  EXPECT_EQ(room, image + std::string(8, '\xAA'));
  asked.clear();

  for (const std::uint64_t bound : {image.size() - 1, std::uint64_t{4096}}) {
    AWGCompilerConfig bounded;
    bounded.maxImageSize = bound;
    AWGCompiler small(bounded);
    small.compileString("wave w = ramp(2048, -1, 1);\nplayWave(w);\n");
    const std::string expected = "the program image would have " + std::to_string(image.size()) +
                                 " bytes, more than the device takes (" + std::to_string(bound) + ")";
    std::ostringstream refused;
    try {
      small.writeToStream(refused, "w.elf");
      ADD_FAILURE() << "no exception";
    } catch (const QVAWGCompilerException& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_TRUE(refused.str().empty());
    EXPECT_THROW(small.writeToString("w.elf"), QVAWGCompilerException);
    EXPECT_THROW(small.writeInto("w.elf", intoRoom), QVAWGCompilerException);
    EXPECT_TRUE(asked.empty());
  }
  AWGCompilerConfig exact;
  exact.maxImageSize = image.size();
  AWGCompiler fits(exact);
  fits.compileString("wave w = ramp(2048, -1, 1);\nplayWave(w);\n");
  EXPECT_EQ(fits.writeToString("w.elf"), image);
}

}  // namespace
}  // namespace quvane::kadrel
