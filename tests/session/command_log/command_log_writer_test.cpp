#include <complex>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/command_log/api_command_info.hpp"
#include "quvane/command_log/api_command_log_file_stream.hpp"
#include "quvane/command_log/api_command_log_writer.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

namespace fs = std::filesystem;

/// Replaces the local time of a header by T.
std::string stamped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"), "T");
}

class WriterTest : public ::testing::Test {
 protected:
  WriterTest() {
    writer.lineSignal().connect([this](std::string line) { lines.push_back(std::move(line)); });
  }

  std::string text() const { return stamped(out.str()); }

  std::ostringstream out;
  ApiCommandLogWriter writer{out};
  std::vector<std::string> lines;
};

TEST_F(WriterTest, NothingIsWrittenBeforeLoggingIsSwitchedOn) {
  BasicApiCommandInfo(ApiCommand::getDouble, std::string("/dev1/demods/0/rate")).writeTo(writer);
  GenericApiCommandInfo<double>(ApiCommand::setDouble, "/dev1/x", 1.0).writeTo(writer);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(writer.headerPending());
}

TEST_F(WriterTest, MaskSelectsCommandsAndTheHeaderWaitsForTheFirstLine) {
  writer.setMask(0x00000100);
  GenericApiCommandInfo<double>(ApiCommand::setDouble, "/dev1/x", 1.0).writeTo(writer);
  EXPECT_TRUE(writer.headerPending());
  EXPECT_EQ(out.str(), "");
  BasicApiCommandInfo(ApiCommand::getDouble, std::string("/dev1/demods/0/rate")).writeTo(writer);
  EXPECT_EQ(text(), "# Log sequence recorded on T\n? /dev1/demods/0/rate\n");
  EXPECT_EQ(lines, std::vector<std::string>{"? /dev1/demods/0/rate"});
}

TEST_F(WriterTest, ConnectLineFollowsTheHeaderWhenTheConnectionIsKnown) {
  writer.setFormat(2);
  // Stored while every command is still disabled.
  ConnectServerInfo("localhost", 8004, 6).writeTo(writer);
  EXPECT_EQ(out.str(), "");
  writer.setMask(allApiCommands);
  BasicApiCommandInfo(ApiCommand::sync).writeTo(writer);
  BasicApiCommandInfo(ApiCommand::update).writeTo(writer);
  EXPECT_EQ(text(),
            "# Log sequence recorded on T\nimport time\nimport quvane.core\n\n"
            "daq = quvane.core.qvDAQServer('localhost', 8004, 6)\ndaq.sync()\ndaq.update()\n");
  // The header and the connect line are not entry lines.
  EXPECT_EQ(lines, (std::vector<std::string>{"daq.sync()", "daq.update()"}));
}

TEST_F(WriterTest, WithoutConnectionOnlyTheHeaderPrecedesTheFirstLine) {
  writer.setFormat(1);
  writer.setMask(allApiCommands);
  BasicApiCommandInfo(ApiCommand::pollEvent, int64_t{500}).writeTo(writer);
  EXPECT_EQ(text(), "% Log sequence recorded on T\nqvDAQ('pollEvent', 500);\n");
}

TEST_F(WriterTest, EverySlotGetsTheLineInConnectionOrder) {
  std::vector<std::string> order;
  writer.lineSignal().connect([&](std::string line) {
    order.push_back("first " + line);
    // Connected while a line is delivered: it sees the next line only.
    if (order.size() == 1) {
      writer.lineSignal().connect([&](std::string later) { order.push_back("third " + later); });
    }
  });
  writer.lineSignal().connect([&](std::string line) {
    line += " (changed)";
    order.push_back("second " + line);
  });
  writer.writeLine("a", true);
  writer.writeLine("b", false);
  EXPECT_EQ(order, (std::vector<std::string>{"first a", "second a (changed)", "first b", "second b (changed)",
                                             "third b"}));
  // The fixture's slot, connected first, saw each line unchanged.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.str(), "a\nb");
}

TEST_F(WriterTest, TelnetConnectLineIsEmpty) {
  ConnectServerInfo("127.0.0.1", 8004, 6).writeTo(writer);
  writer.setMask(allApiCommands);
  GenericApiCommandInfo<double>(ApiCommand::setDouble, "/dev1/x", 1.5).writeTo(writer);
  EXPECT_EQ(text(), "# Log sequence recorded on T\n\nset /dev1/x 1.5\n");
}

TEST_F(WriterTest, ValuesRenderByType) {
  writer.setFormat(2);
  writer.setMask(allApiCommands);
  writer.writeHeaderIfPending();
  const std::string header = out.str();
  struct Case {
    std::function<void()> write;
    std::string line;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {[&] { GenericApiCommandInfo<unsigned int>(ApiCommand::listNodes, "/a", 4294967295u).writeTo(writer); },
       "daq.listNodes('/a', 4.2949673e+09)"},
      {[&] { GenericApiCommandInfo<unsigned int>(ApiCommand::get, "/a", 999999999u).writeTo(writer); },
       "daq.get('/a', 999999999)"},
      {[&] { GenericApiCommandInfo<double>(ApiCommand::setDouble, "/a", 0.1).writeTo(writer); },
       "daq.setDouble('/a', 0.1)"},
      {[&] { GenericApiCommandInfo<double>(ApiCommand::setDouble, "/a", 1e21).writeTo(writer); },
       "daq.setDouble('/a', 1e+21)"},
      {[&] { GenericApiCommandInfo<double>(ApiCommand::setDouble, "/a", 1.23456789e9).writeTo(writer); },
       "daq.setDouble('/a', 1.23456789e+09)"},
      {[&] { GenericApiCommandInfo<double>(ApiCommand::syncSetDouble, "/a", nan).writeTo(writer); },
       "daq.syncSetDouble('/a', nan)"},
      {[&] { GenericApiCommandInfo<long long>(ApiCommand::setInt, "/a", -5).writeTo(writer); },
       "daq.setInt('/a', -5)"},
      {[&] {
         GenericApiCommandInfo<std::complex<double>>(ApiCommand::setComplex, "/a", {0.1, 1e-7}).writeTo(writer);
       },
       "daq.setComplex('/a', 0.1 + 1e-07j)"},
      {[&] { GenericApiCommandInfo<VectorParams>(ApiCommand::setVector, "/a", {5, 1024}).writeTo(writer); },
       "daq.setVector('/a', vector_double_1024)"},
      {[&] { GenericApiCommandInfo<std::string>(ApiCommand::setString, "/a", "C:\\x").writeTo(writer); },
       "daq.setString('/a', 'C:\\\\x')"},
      {[&] { GenericApiCommandInfo<std::string>(ApiCommand::connectDevice, "dev1", "1GbE").writeTo(writer); },
       "daq.connectDevice('dev1', '1GbE')"},
      {[&] { BasicApiCommandInfo(ApiCommand::poll, 0.1, int64_t{500}).writeTo(writer); },
       "daq.poll(   0.100000000, 500)"},
      {[&] { BasicApiCommandInfo(ApiCommand::pollEvent, int64_t{-1}).writeTo(writer); }, "daq.pollEvent(-1)"},
      {[&] { BasicApiCommandInfo(ApiCommand::disconnectDevice, std::string("dev1")).writeTo(writer); },
       "daq.disconnectDevice('dev1')"},
  };
  for (const auto& c : cases) {
    out.str("");
    lines.clear();
    c.write();
    EXPECT_EQ(out.str(), c.line + "\n");
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
  EXPECT_FALSE(header.empty());
}

TEST(VectorDummyVar, NamesTheElementTypeAndCount) {
  const char* names[] = {"uint8", "uint16", "uint32", "uint64", "float", "double", "asciiz", "complex_float",
                         "complex_double"};
  for (uint32_t type = 0; type < 9; ++type) {
    EXPECT_EQ(makeVectorDummyVar({type, 7}), std::string("vector_") + names[type] + "_7");
  }
  EXPECT_EQ(makeVectorDummyVar({5, 1024}), "vector_double_1024");
  EXPECT_EQ(makeVectorDummyVar({9, 7}), "vector_unknown_7");
  EXPECT_EQ(makeVectorDummyVar({0xFFFFFFFF, 0}), "vector_unknown_0");
  EXPECT_EQ(makeVectorDummyVar({0, 18446744073709551615ull}), "vector_uint8_18446744073709551615");
}

TEST_F(WriterTest, PollLineKeepsTheDurationFourteenWide) {
  writer.setMask(allApiCommands);
  writer.writeHeaderIfPending();
  out.str("");
  BasicApiCommandInfo(ApiCommand::poll, 0.1, int64_t{500}).writeTo(writer);
  BasicApiCommandInfo(ApiCommand::poll, 1e11, int64_t{0}).writeTo(writer);
  EXPECT_EQ(out.str(), "# poll    0.100000000 500\n# poll  1.00000000e11 0\n");
}

TEST_F(WriterTest, TransactionIsOneStatementWithAlignedItems) {
  writer.setFormat(2);
  writer.setMask(ApiCommand::beginTransaction);
  writer.writeHeaderIfPending();
  out.str("");
  BeginTransactionInfo().writeTo(writer);
  NodeValListItem<double>(ApiCommand::transactionItem, "/a", 1.5).writeTo(writer);
  NodeValListItem<long long>(ApiCommand::transactionItem, "/b", 2).writeTo(writer);
  NodeValListItem<std::complex<double>>(ApiCommand::transactionItem, "/c", {1, -2}).writeTo(writer);
  NodeValListItem<VectorParams>(ApiCommand::transactionItem, "/d", {4, 3}).writeTo(writer);
  BasicApiCommandInfo(ApiCommand::endTransaction).writeTo(writer);
  EXPECT_EQ(out.str(),
            "daq.set([['/a', 1.5], \n"
            "         ['/b', 2], \n"
            "         ['/c', 1 + -2j], \n"
            "         ['/d', vector_float_3]])\n");
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "daq.set([");

  // A second transaction starts its items afresh.
  out.str("");
  BeginTransactionInfo().writeTo(writer);
  NodeValListItem<double>(ApiCommand::transactionItem, "/e", 3).writeTo(writer);
  BasicApiCommandInfo(ApiCommand::endTransaction).writeTo(writer);
  EXPECT_EQ(out.str(), "daq.set([['/e', 3]])\n");
}

TEST_F(WriterTest, TransactionBitDecidesAllThreeTransactionEntries) {
  writer.setFormat(2);
  writer.setMask(allApiCommands & ~uint32_t{ApiCommand::beginTransaction});
  writer.writeHeaderIfPending();
  out.str("");
  BeginTransactionInfo().writeTo(writer);
  NodeValListItem<double>(ApiCommand::transactionItem, "/a", 1.5).writeTo(writer);
  BasicApiCommandInfo(ApiCommand::endTransaction).writeTo(writer);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(lines.empty());
}

TEST(TransactionItem, SingleCommandIsTheMatchingPlainSet) {
  std::ostringstream out;
  ApiCommandLogWriter writer(out);
  writer.setMask(allApiCommands);
  writer.writeHeaderIfPending();
  out.str("");
  const std::unique_ptr<ApiCommandInfo> singles[] = {
      NodeValListItem<double>(ApiCommand::transactionItem, "/a", 1.5).makeSingleCommand(),
      NodeValListItem<long long>(ApiCommand::transactionItem, "/b", 2).makeSingleCommand(),
      NodeValListItem<std::complex<double>>(ApiCommand::transactionItem, "/c", {1, 2}).makeSingleCommand(),
      NodeValListItem<VectorParams>(ApiCommand::transactionItem, "/d", {1, 2}).makeSingleCommand(),
  };
  writer.setFormat(3);
  for (const auto& single : singles) {
    ASSERT_NE(single, nullptr);
    single->writeTo(writer);
  }
  EXPECT_EQ(out.str(),
            "daq.setDouble(\"/a\", 1.5);\ndaq.setInt(\"/b\", 2);\ndaq.setComplex(\"/c\", new Complex(1, 2));\n"
            "daq.setVector(\"/d\", vector_uint16_2);\n");
  EXPECT_EQ(dynamic_cast<GenericApiCommandInfo<double>&>(*singles[0]).code(), ApiCommand::setDouble);
  EXPECT_EQ(BasicApiCommandInfo(ApiCommand::sync).makeSingleCommand(), nullptr);
  EXPECT_EQ(ConnectServerInfo("h", 1, 1).makeSingleCommand(), nullptr);
}

TEST_F(WriterTest, BadStreamDropsEveryEntry) {
  writer.setMask(allApiCommands);
  out.setstate(std::ios::badbit);
  BasicApiCommandInfo(ApiCommand::sync).writeTo(writer);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(writer.headerPending());
}

TEST_F(WriterTest, FormatChangeAffectsOnlyLaterLines) {
  writer.setMask(allApiCommands);
  writer.setFormat(1);
  BasicApiCommandInfo(ApiCommand::getInt, std::string("/a")).writeTo(writer);
  writer.setFormat(2);
  BasicApiCommandInfo(ApiCommand::getInt, std::string("/a")).writeTo(writer);
  EXPECT_EQ(text(), "% Log sequence recorded on T\nqvDAQ('getInt', '/a');\ndaq.getInt('/a')\n");
}

TEST_F(WriterTest, LoggedPathsCannotEndTheirLiteral) {
  writer.setMask(allApiCommands);
  const std::string path = "/dev1/x');\ndelete('/y";
  const char* expected[] = {
      "? \"/dev1/x');\\ndelete('/y\"",
      "qvDAQ('getDouble', ['/dev1/x'');', char(10), 'delete(''/y']);",
      "daq.getDouble('/dev1/x\\');\\ndelete(\\'/y')",
      "daq.getDouble(\"/dev1/x');\\ndelete('/y\");",
  };
  for (int format = 0; format < 4; ++format) {
    writer.setFormat(format);
    lines.clear();
    BasicApiCommandInfo(ApiCommand::getDouble, path).writeTo(writer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected[format]);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  }
}

// ---- The log file ---------------------------------------------------------------------------

class FileStreamTest : public ::testing::Test {
 protected:
  FileStreamTest()
      : dir_(fs::temp_directory_path() / ("qv_command_log_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~FileStreamTest() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    return stamped(content.str());
  }

  fs::path dir_;
};

TEST_F(FileStreamTest, LogsIntoTheNamedFileReplacingIt) {
  {
    std::ofstream old(path("log.py"));
    old << "old content\n";
  }
  ApiCommandLogFileStream log;
  log.record(ConnectServerInfo("127.0.0.1", 8004, 6));
  log.enableLogging(allApiCommands, path("log.py"));
  log.setFormat(2);
  log.record(BasicApiCommandInfo(ApiCommand::getDouble, std::string("/dev1/demods/0/rate")));
  EXPECT_EQ(read(path("log.py")),
            "# Log sequence recorded on T\nimport time\nimport quvane.core\n\n"
            "daq = quvane.core.qvDAQServer('127.0.0.1', 8004, 6)\ndaq.getDouble('/dev1/demods/0/rate')\n");
}

TEST_F(FileStreamTest, FileThatCannotBeOpenedIsAnError) {
  ApiCommandLogFileStream log;
  try {
    log.enableLogging(allApiCommands, path("missing/folder/log.m"));
    FAIL() << "no exception";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Cannot open log file.");
  }
  // Logging stays off.
  log.record(BasicApiCommandInfo(ApiCommand::sync));
  EXPECT_EQ(log.writer().mask(), 0u);
}

TEST_F(FileStreamTest, SecondEnableKeepsTheOpenFileAndSetsTheMask) {
  ApiCommandLogFileStream log;
  log.enableLogging(ApiCommand::sync, path("first.txt"));
  log.enableLogging(ApiCommand::update, path("second.txt"));
  EXPECT_FALSE(fs::exists(path("second.txt")));
  log.record(BasicApiCommandInfo(ApiCommand::sync));
  log.record(BasicApiCommandInfo(ApiCommand::update));
  EXPECT_EQ(read(path("first.txt")), "# Log sequence recorded on T\nupdate\n");
}

TEST_F(FileStreamTest, OffStopsTheFileAndOnAgainContinuesWithoutHeader) {
  ApiCommandLogFileStream log;
  std::vector<std::string> lines;
  log.writer().lineSignal().connect([&](std::string line) { lines.push_back(std::move(line)); });
  log.enableLogging(allApiCommands, path("one.txt"));
  log.record(BasicApiCommandInfo(ApiCommand::sync));
  log.disableLogging();
  log.record(BasicApiCommandInfo(ApiCommand::update));  // reaches no file
  log.record(BasicApiCommandInfo(ApiCommand::update));  // dropped
  EXPECT_EQ(read(path("one.txt")), "# Log sequence recorded on T\n# sync\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"# sync", "update"}));

  log.enableLogging(ApiCommand::getInt, path("two.txt"));
  log.record(BasicApiCommandInfo(ApiCommand::getInt, std::string("/a")));
  EXPECT_EQ(read(path("two.txt")), "? /a\n");
}

TEST_F(FileStreamTest, OffBeforeOnLeavesNoTrace) {
  ApiCommandLogFileStream log;
  log.disableLogging();
  log.enableLogging(allApiCommands, path("log.txt"));
  log.record(BasicApiCommandInfo(ApiCommand::sync));
  EXPECT_EQ(read(path("log.txt")), "# Log sequence recorded on T\n# sync\n");
}

}  // namespace
}  // namespace quvane
