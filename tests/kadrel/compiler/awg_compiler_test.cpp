#include "quvane/kadrel_compiler/awg_compiler.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

// A program of `additions` + 15 machine words on device type 1: each unrolled addition is one
// word; the frame, the node write and the neutral play configuration word that a program without
// plays starts with make the rest.
std::string programOfAdditions(int additions) {
  return "var x = 1;\nfor (cvar i = 0; i < " + std::to_string(additions) +
         "; i = i + 1) {\n  x = x + 3;\n}\nsetInt('awgs/0/userregs/3', x);\n";
}

std::string failureText(AWGCompiler& compiler, const std::string& source) {
  try {
    compiler.compileString(source);
  } catch (const QVAWGCompilerException& e) {
    return e.what();
  }
  return {};
}

TEST(AwgCompilerTest, UnsupportedDeviceTypeBuildsNothing) {
  AWGCompilerConfig config;
  config.deviceType = 3;
  EXPECT_THROW(AWGCompiler{config}, QVAWGCompilerException);
}

TEST(AwgCompilerTest, FifoModeMustMatchTheDevice) {
  struct Case {
    std::uint32_t device;
    bool fifo;
    std::string text;
  };
  for (const Case& c : {Case{CATRELLI, true, "FIFO play mode is not supported on device type 'CATRELLI'"},
                        Case{FENVIKQC, true, "FIFO play mode is not supported on device type 'FENVIKQC (SG)'"},
                        Case{EVRANO, false, "FIFO play mode is required on device type 'EVRANO'"}}) {
    AWGCompilerConfig config;
    config.deviceType = c.device;
    config.fifoPlay = c.fifo;
    AWGCompiler compiler(config);
    EXPECT_EQ(failureText(compiler, "var x = 1;\n"), c.text);
    EXPECT_EQ(compiler.getMessages(), "");
    EXPECT_EQ(compiler.impl().source, "");
  }
}

TEST(AwgCompilerTest, MissingSourceFileIsNamed) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  const std::string path = "/nonexistent-folder/program.kad";
  try {
    compiler.compileFile(path);
    FAIL() << "no exception";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()), "Input file '" + path + "' does not exist");
  }
  EXPECT_EQ(compiler.impl().sourceFile, "");
  EXPECT_EQ(compiler.getMessages(), "");
}

// Neither an empty program nor a wait for a writer nor a read without end. The tests may run as
// root, whom no permission bit stops: the unreadable path is one through a file.
TEST(AwgCompilerTest, UnreadableSourceIsAnErrorNotAnEmptyProgram) {
  test::TempDir dir;
  const std::string pipe = (dir.path() / "pipe.kad").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string plain = (dir.path() / "plain.kad").string();
  std::ofstream(plain) << "var x = 1;\n";
  const auto unreadable = [](const std::string& path, const std::string& reason) {
    return "Cannot read input file '" + path + "': " + reason;
  };
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {dir.path().string(), unreadable(dir.path().string(), "it is a folder, not a file")},
      {pipe, unreadable(pipe, "it is a pipe, not a regular file")},
      {"/dev/zero", unreadable("/dev/zero", "it is a device, not a regular file")},
      {"/dev/null", unreadable("/dev/null", "it is a device, not a regular file")},
      {plain + "/x.kad", "Input file '" + plain + "/x.kad' does not exist"},
  };
  for (const auto& c : cases) {
    AWGCompilerConfig config;
    AWGCompiler compiler(config);
    try {
      compiler.compileFile(c.path);
      ADD_FAILURE() << c.path << ": no exception";
    } catch (const QVAWGCompilerException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(compiler.impl().sourceFile, "");
    EXPECT_EQ(compiler.getMessages(), "");
  }
}

TEST(AwgCompilerTest, CompileFileRecordsThePath) {
  const auto path = std::filesystem::temp_directory_path() / "kadrel_compiler_test_source.kad";
  std::ofstream(path) << "var x = 2;\n";
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  compiler.compileFile(path.string());
  EXPECT_EQ(compiler.impl().sourceFile, path.string());
  EXPECT_EQ(compiler.impl().source, "var x = 2;\n");
  std::filesystem::remove(path);
}

TEST(AwgCompilerTest, ProgramSizeLimitIsInclusive) {
  AWGCompilerConfig config;
  {
    AWGCompiler compiler(config);
    compiler.compileString(programOfAdditions(1009));
    EXPECT_EQ(compiler.impl().assembler->getMachineCode().size(), 1024U);
    EXPECT_EQ(compiler.getMessages(), "");
  }
  AWGCompiler compiler(config);
  EXPECT_EQ(failureText(compiler, programOfAdditions(1010)), "Compiler error while generating assembly");
  EXPECT_EQ(compiler.getMessages(),
            "Compiler Error: program is too large to fit into memory - has 1025 instructions, maximum is 1024\n");
}

TEST(AwgCompilerTest, WaveformCountLimit) {
  AWGCompilerConfig config;
  config.deviceType = FENVIKQA;
  AWGCompiler compiler(config);
  auto& table = *compiler.impl().wavetable;
  for (int i = 0; i <= 16000; ++i) {
    auto waveform = table.newWaveformFromSamples("w" + std::to_string(i), Signal({0.5}, 1), "w" + std::to_string(i) + ".bin", 1);
    waveform->markedForLoad = true;
  }
  // Unused and empty waveforms do not count.
  table.newWaveformFromSamples("unused", Signal({0.5}, 1), "unused.bin", 1)->markedForLoad = false;
  EXPECT_EQ(failureText(compiler, "var x = 1;\n"), "Compiler error while generating assembly");
  EXPECT_EQ(compiler.getMessages(), "Compiler Error: number of waveforms in wavetable is too large - has 16001 "
                                    "waveforms, maximum is 16000\n");
  table.waveforms.back()->markedForLoad = true;
  table.waveforms.back()->signal = Signal();
  table.waveforms.front()->markedForLoad = false;
  EXPECT_EQ(failureText(compiler, "var x = 1;\n"), "");
}

TEST(AwgCompilerTest, CompilerFailureKeepsItsMessagesAndText) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  compiler.compileString("var x = 1;\n");
  const std::string listing = compiler.impl().listing;
  EXPECT_EQ(failureText(compiler, "var y = 1;\ny = undefinedName;\n"), "Compiler error while evaluating sequence");
  const std::string messages = compiler.getMessages();
  EXPECT_EQ(messages.rfind("Compiler Error (line: 2): ", 0), 0U) << messages;
  EXPECT_EQ(compiler.impl().listing, listing);
}

TEST(AwgCompilerTest, SecondCompilationShowsOnlyItsOwnMessages) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  EXPECT_NE(failureText(compiler, "var y = 1;\ny = undefinedName;\n"), "");
  EXPECT_NE(compiler.getMessages(), "");
  compiler.compileString("var x = 1;\n");
  EXPECT_EQ(compiler.getMessages(), "");
}

TEST(AwgCompilerTest, MessagesAreRenderedOneALine) {
  struct Case {
    CompilerMessage message;
    std::string text;
  };
  for (const Case& c : {Case{{CompilerMessage::Error, 12, "T"}, "Compiler Error (line: 12): T"},
                        Case{{CompilerMessage::Warning, 0, "careful"}, "Warning: careful"},
                        Case{{CompilerMessage::Info, 0, "note"}, "Info: note"},
                        Case{{CompilerMessage::Info, -3, "note"}, "Info: note"},
                        Case{{7, 4, "odd"}, " (line: 4): odd"}}) {
    EXPECT_EQ(AWGCompilerImpl::formatMessage(c.message), c.text);
  }
}

TEST(AwgCompilerTest, ListingPutsALabelOnTheLineOfTheNextInstruction) {
  auto label = [](const std::string& name) {
    Assembler record(opcodes::kLabel);
    record.label = name;
    return record;
  };
  Assembler nop(Assembler::opcodeOf("nop").value());
  Assembler removed;
  const std::string nopText = Assembler::toString(nop);
  const std::string shortLabel = Assembler::toString(label("L1"));
  const std::string longLabel = Assembler::toString(label("longlabel"));
  ASSERT_EQ(shortLabel.size(), 3U);
  ASSERT_GE(longLabel.size(), 8U);
  EXPECT_EQ(AWGCompilerImpl::makeListing({label("L1"), nop, removed, nop}),
            shortLabel + "     " + nopText + "\n" + "        " + nopText + "\n");
  EXPECT_EQ(AWGCompilerImpl::makeListing({label("longlabel"), nop}), longLabel + nopText + "\n");
  EXPECT_EQ(AWGCompilerImpl::makeListing({nop, label("L1")}), "        " + nopText + "\n" + shortLabel + "     ");
}

TEST(AwgCompilerTest, ChannelGrouping) {
  struct Case {
    std::uint32_t device;
    std::uint64_t cores;
    std::string text;
  };
  for (const Case& c : {Case{EVRANO, 1, "4x2"}, Case{EVRANO, 2, "2x4"}, Case{EVRANO, 4, "1x8"},
                        Case{EVRANO, 3, ""}, Case{FENVIKSG, 1, ""}, Case{CATRELLI, 2, ""}}) {
    AWGCompilerConfig config;
    config.deviceType = c.device;
    config.coreCount = c.cores;
    EXPECT_EQ(channelGroupingToString(config), c.text) << c.device << " " << c.cores;
  }
}

class StopAtOnce : public CancelCallback {
 public:
  bool cancel() override { throw QVInterruptException("Compiler interrupted."); }
};

TEST(AwgCompilerTest, CancellationPassesThroughUnchanged) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  auto stop = std::make_shared<StopAtOnce>();
  compiler.setCancelCallback(stop);
  EXPECT_THROW(compiler.compileString(programOfAdditions(3)), QVInterruptException);
  // A callback that has gone asks nothing.
  stop.reset();
  compiler.compileString(programOfAdditions(3));
}

}  // namespace
}  // namespace quvane::kadrel
