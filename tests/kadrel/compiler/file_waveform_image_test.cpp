// Binary waveform files that a compiled program plays: their samples stay in the file until the
// image is written, which reads them in pieces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "quvane/kadrel_compiler/compile_kadrel.hpp"
#include "quvane/kadrel_waves/elf_reader.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

// Four words whose re-encoding into 14-bit samples over two marker bits is known, nine times over:
// 36 samples, which the device plays as 40.
const std::vector<uint8_t> kPulse = {0xFC, 0x7F, 0x01, 0x40, 0x02, 0xC0, 0x03, 0x00};
const std::vector<uint16_t> kPulseWords = {0x7FF8, 0x4001, 0xC002, 0x0003};

class FileWaveformImageTest : public ::testing::Test {
 protected:
  FileWaveformImageTest() {
    std::ofstream out(wave, std::ios::binary);
    for (int i = 0; i < 9; ++i) out.write(reinterpret_cast<const char*>(kPulse.data()), kPulse.size());
    config.deviceType = CATRELLI;
  }

  std::string compiled(AWGCompiler& compiler, const std::string& program) {
    compiler.loadWaveforms({wave});
    compiler.compileString(program);
    return compiler.writeToString(image);
  }

  // The words of the waveform's section in the image.
  std::vector<uint16_t> sectionWords(const std::string& bytes) {
    std::ofstream(image, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ElfReader reader(image);
    const ElfSection* section = reader.getSection(".wf_pulse");
    std::vector<uint16_t> words(section->getSize() / 2);
    for (size_t i = 0; i < words.size(); ++i) {
      words[i] = static_cast<uint16_t>(static_cast<uint8_t>(section->getData()[2 * i]) |
                                       static_cast<uint8_t>(section->getData()[2 * i + 1]) << 8);
    }
    return words;
  }

  std::vector<uint16_t> pulseWords() const {
    std::vector<uint16_t> words;
    for (int i = 0; i < 9; ++i) words.insert(words.end(), kPulseWords.begin(), kPulseWords.end());
    words.resize(40, 0);
    return words;
  }

  test::TempDir dir;
  const std::string wave = (dir.path() / "pulse.bin").string();
  const std::string image = (dir.path() / "out.elf").string();
  AWGCompilerConfig config;
};

TEST_F(FileWaveformImageTest, PlayedSamplesStayInTheFileUntilTheImageReadsThem) {
  AWGCompiler compiler(config);
  const std::string bytes = compiled(compiler, "playWave(\"pulse\");\n");
  const WaveformPtr waveform = compiler.impl().wavetable->getWaveform("pulse");
  ASSERT_NE(waveform, nullptr);
  EXPECT_TRUE(waveform->signal.inFiles());
  EXPECT_EQ(waveform->signal.samples.capacity(), 0u);
  EXPECT_EQ(waveform->signal.length, 40u);
  EXPECT_EQ(sectionWords(bytes), pulseWords());
}

// A program that sets an element of a played file waveform computes with its samples: they are
// decoded, and the image holds the set value among the file's words.
TEST_F(FileWaveformImageTest, AnElementSetAfterAPlayReachesTheImage) {
  AWGCompiler compiler(config);
  const std::string bytes = compiled(compiler, "wave w = \"pulse\";\nplayWave(w);\nw[1] = 0.25;\nplayWave(w);\n");
  EXPECT_FALSE(compiler.impl().wavetable->getWaveform("pulse")->signal.inFiles());
  std::vector<uint16_t> expected = pulseWords();
  expected[1] = 0x2000;
  EXPECT_EQ(sectionWords(bytes), expected);
}

// The compile took the file's length and marker bits; a file that changed before the image was
// written is refused by name, through the string and through the file alike.
TEST_F(FileWaveformImageTest, AFileChangedBeforeTheImageIsWrittenIsRefusedByName) {
  AWGCompiler compiler(config);
  compiler.loadWaveforms({wave});
  compiler.compileString("playWave(\"pulse\");\n");
  std::ofstream(wave, std::ios::binary | std::ios::app).write("\x04\x00", 2);
  const std::string expected =
      "waveform file '" + wave + "' changed or went away while the program was compiled; compile again";
  try {
    compiler.writeToString(image);
    ADD_FAILURE() << "no exception";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_THROW(compiler.writeToFile(image), QVAWGCompilerException);
}

// Samples just below the device's image leave no room for the program: the compile of the C
// interface says so after the warnings that came before, not the warnings alone.
TEST(CompileKadrelTest, AnImageTheDeviceWouldNotTakeIsToldAfterTheWarnings) {
  try {
    compileKadrel("playWave(placeholder(134217228));\n", "CATREL", "", 0, "{\"waveforms\": \"\"}");
    ADD_FAILURE() << "no exception";
  } catch (const QVException& e) {
    EXPECT_THAT(std::string(e.what()),
                testing::MatchesRegex("Compilation failed: Warning \\(line: 1\\): waveform '__placeholder_1_0' size "
                                      "134217228 is not aligned .*\nCompiler Error: the program image would have "
                                      "[0-9]+ bytes, more than the device takes \\(268435456\\)"));
  }
}

}  // namespace
}  // namespace quvane::kadrel
