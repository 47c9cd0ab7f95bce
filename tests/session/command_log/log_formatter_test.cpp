#include "quvane/command_log/log_formatter.hpp"

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

const std::regex timestamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");

uint64_t recordsAt(logging::Severity severity) {
  return logging::detail::statisticsCounts()[static_cast<size_t>(severity)];
}

class LogFormatterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logging::initLogging("qvCommandLogTest", "", false);
    logging::setLogLevel(logging::Severity::fatal);  // counted, but kept off the console
  }

  LogFormatterTelnet telnet;
  LogFormatterMatlab matlab;
  LogFormatterPython python;
  LogFormatterNet net;
};

TEST_F(LogFormatterTest, FixedPiecesOfEachSyntax) {
  struct Case {
    const LogFormatter& f;
    const char* argSeparator;
    const char* argsOpen;
    const char* elementSeparator;
    const char* commandEnd;
  };
  const Case cases[] = {
      {matlab, ", ", ", ", ", ", ");"},
      {python, ", ", "", ",", ")"},
      {net, ", ", "", ",", ");"},
      {telnet, " ", " ", " ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.f.argSeparator(), c.argSeparator);
    EXPECT_EQ(c.f.argsOpen(), c.argsOpen);
    EXPECT_EQ(c.f.elementSeparator(), c.elementSeparator);
    EXPECT_EQ(c.f.commandEnd(), c.commandEnd);
    EXPECT_EQ(c.f.emptyText(), "");
    EXPECT_EQ(c.f.listOpen(), "[");
    EXPECT_EQ(c.f.listClose(), "]");
    EXPECT_EQ(c.f.listIndent(), "         ");
  }
}

struct ApiCase {
  uint32_t code;
  const char* name;
  const char* dotNet;
  const char* telnet;
};

// The operation names, .NET methods and Telnet words of every logged command.
const ApiCase apiCases[] = {
    {0x00000001, "setDouble", "setDouble", "set"},
    {0x00000002, "setInt", "setInt", "set"},
    {0x00000004, "setByte", "setByte", "set"},
    {0x00000008, "setString", "setString", "set"},
    {0x00000010, "syncSetDouble", "syncSetDouble", "syncSet"},
    {0x00000020, "syncSetInt", "syncSetInt", "syncSet"},
    {0x00000040, "syncSetByte", "syncSetByte", "syncSet"},
    {0x00000080, "syncSetString", "syncSetString", "syncSet"},
    {0x00000100, "getDouble", "getDouble", "?"},
    {0x00000200, "getInt", "getInt", "?"},
    {0x00000400, "getByte", "getByte", "?"},
    {0x00000800, "getString", "getString", "?"},
    {0x00001000, "getSample", "getDemodSample", "?"},
    {0x00002000, "getDIO", "getDIOSample", "?"},
    {0x00004000, "getAuxInSample", "getAuxInSample", "?"},
    {0x00008000, "getComplex", "getComplex", "?"},
    {0x00010000, "listNodes", "listNodes", "ls"},
    {0x00020000, "subscribe", "subscribe", "subs"},
    {0x00040000, "unsubscribe", "unsubscribe", "unsubs"},
    {0x00080000, "getAsEvent", "getAsEvent", "# getAsEvent"},
    {0x00100000, "update", "update", "update"},
    {0x00200000, "pollEvent", "pollEvent", "# pollEvent"},
    {0x00400000, "poll", "poll", "# poll"},
    {0x00800000, "connectDevice", "connectDevice", "# connectDevice"},
    {0x01000000, "disconnectDevice", "disconnectDevice", "# disconnectDevice"},
    {0x02000000, "sync", "sync", "# sync"},
    {0x04000000, "echoDevice", "echoDevice", "# echoDevice"},
    {0x08000000, "get", "get", "?"},
    {0x10000000, "setComplex", "setComplex", "set"},
    {0x20000000, "setVector", "setVector", "set"},
};

TEST_F(LogFormatterTest, ApiCommandOpensEachKnownCommand) {
  for (const auto& c : apiCases) {
    EXPECT_EQ(matlab.apiCommand(c.code), std::string("qvDAQ('") + c.name + "'") << c.name;
    EXPECT_EQ(python.apiCommand(c.code), std::string("daq.") + c.name + "(") << c.name;
    EXPECT_EQ(net.apiCommand(c.code), std::string("daq.") + c.dotNet + "(") << c.name;
    EXPECT_EQ(telnet.apiCommand(c.code), c.telnet) << c.name;
  }
}

TEST_F(LogFormatterTest, ApiCommandOfCodesOutsideTheTable) {
  struct Case {
    uint32_t code;
    const char* python;
    const char* net;
  };
  const Case cases[] = {
      {0x40000000, "daq.set([", "// Unknown command code 1073741824"},
      {0x40000001, "]", "// Unknown command code 1073741825"},
      {0x40000002, "", "// Unknown command code 1073741826"},
      {0x80000000, "# Unknown command code 2147483648", "// Unknown command code 2147483648"},
      {0x00000003, "# Unknown command code 3", "// Unknown command code 3"},
      {0x00000000, "# Unknown command code 0", "// Unknown command code 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(python.apiCommand(c.code), c.python) << c.code;
    EXPECT_EQ(net.apiCommand(c.code), c.net) << c.code;
    EXPECT_EQ(matlab.apiCommand(c.code), "% Unknown command code for qvDAQ('nnn'") << c.code;
    EXPECT_EQ(telnet.apiCommand(c.code), "# unknown") << c.code;
  }
}

TEST_F(LogFormatterTest, ModuleCommandOfEachCode) {
  struct Case {
    uint32_t code;
    const char* m;
    const char* net;
    const char* t;
  };
  const Case cases[] = {
      {0x00000001, "set", "set", "set"},
      {0x00000002, "set", "setDouble", "set"},
      {0x00000004, "set", "setInt", "set"},
      {0x00000008, "set", "setString", "set"},
      {0x10000000, "set", "setComplex", "set"},
      {0x00000010, "get", "get", "get"},
      {0x00000020, "getDouble", "getDouble", "get"},
      {0x00000040, "getInt", "getInt", "get"},
      {0x00000080, "getString", "getString", "get"},
      {0x00000100, "subscribe", "subscribe", "subscribe"},
      {0x00000200, "unsubscribe", "unsubscribe", "unsubscribe"},
      {0x00001000, "execute", "execute", "execute"},
      {0x00002000, "start", "start", "start"},
      {0x00004000, "finish", "finish", "finish"},
      {0x00008000, "stop", "stop", "stop"},
      {0x00010000, "trigger", "trigger", "trigger"},
      {0x00020000, "save", "save", "save"},
      {0x00040000, "read", "read", "read"},
      {0x00100000, "finished", "finished", "finished"},
      {0x00200000, "stopped", "stopped", "stopped"},
      {0x00400000, "progress", "progress", "progress"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matlab.moduleCommand(c.code, "h"), std::string("qvDAQ('") + c.m + "', h") << c.code;
    EXPECT_EQ(python.moduleCommand(c.code, "h"), std::string("h.") + c.m + "(") << c.code;
    EXPECT_EQ(net.moduleCommand(c.code, "h"), std::string("h.") + c.net + "(") << c.code;
    EXPECT_EQ(telnet.moduleCommand(c.code, "h"), std::string("# module ") + c.t) << c.code;
  }
  for (const uint32_t unknown : {0x00000400u, 0x00080000u, 0u}) {
    EXPECT_EQ(matlab.moduleCommand(unknown, "h"), "% Unknown command code for qvDAQ('nnn', h");
    EXPECT_EQ(python.moduleCommand(unknown, "h"), "# Unknown command code " + std::to_string(unknown));
    EXPECT_EQ(net.moduleCommand(unknown, "h"), "// Unknown command code " + std::to_string(unknown));
    EXPECT_EQ(telnet.moduleCommand(unknown, "h"), "# module unknown");
  }
}

TEST_F(LogFormatterTest, ModuleLoopTemplatesAfterExecute) {
  const std::string block =
      " To read the acquired data from the module, use a\n%M while loop like the one below. This will allow "
      "the\n%M data to be plotted while the measurement is ongoing.\n%M Note that any device nodes that "
      "enable the streaming\n%M of data to be acquired, must be set before the while loop.";
  const auto comment = [&](const std::string& mark) {
    return "\n" + mark + std::regex_replace(block, std::regex("%M"), mark);
  };
  EXPECT_EQ(matlab.moduleLoop(0x1000, "h"),
            comment("%") +
                "\n% result = [];\n% while ~qvDAQ('finished', h)\n%   pause(1);\n%   result = qvDAQ('read', h);"
                "\n%   fprintf('Progress %0.0f%%\\n', qvDAQ('progress', h) * 100);\n% end");
  EXPECT_EQ(python.moduleLoop(0x1000, "h"),
            comment("#") +
                "\n# result = 0\n# while not h.finished():\n#     time.sleep(1)\n#     result = h.read()"
                "\n#     print(f\"Progress {float(h.progress()) * 100:.2f} %\\r\")");
  EXPECT_EQ(net.moduleLoop(0x1000, "h"),
            comment("//") +
                "\n// while (!h.finished())\n// {\n//   System.Threading.Thread.Sleep(100);\n//   quvane.Lookup "
                "lookup = h.read();\n//   double progress = h.progress() * 100;\n//   "
                "System.Diagnostics.Trace.WriteLine(progress, \"Progress\");\n// }");
  EXPECT_EQ(telnet.moduleLoop(0x1000, "h"), "");
  EXPECT_EQ(python.moduleLoop(0x2000, "h"), "");
}

TEST_F(LogFormatterTest, ModuleLoopFollowsTheLastStartedModule) {
  struct Case {
    const char* module;
    bool loop;
  };
  const Case cases[] = {
      {"awgModule", false}, {"multiDeviceSyncModule", false}, {"sweep", true},
      {"AwgModule", true},  {"awgmodule", true},              {"dataAcquisitionModule", true},
  };
  for (const auto& c : cases) {
    LogFormatterPython f;
    f.startModule("h", c.module);
    EXPECT_EQ(f.moduleLoopEnabled(), c.loop) << c.module;
    EXPECT_EQ(f.moduleLoop(0x1000, "h").empty(), !c.loop) << c.module;
    EXPECT_EQ(f.moduleLoop(0x2000, "h"), "") << c.module;
  }
}

TEST_F(LogFormatterTest, StartModuleNamesTheCreationCommand) {
  const auto stamp = [](std::string text) { return std::regex_replace(text, timestamp, "T"); };
  EXPECT_EQ(stamp(matlab.startModule("h", "trigger")), "% Starting module trigger on T\nh = qvDAQ('record');");
  EXPECT_EQ(stamp(python.startModule("h", "trigger")), "# Starting module trigger on T\nh = daq.record()");
  EXPECT_EQ(stamp(net.startModule("h", "trigger")), "// Starting module trigger on T\nh = daq.swTrigger()");
  EXPECT_EQ(stamp(telnet.startModule("h", "trigger")), "# Starting module trigger on T");
  EXPECT_EQ(stamp(net.startModule("s", "sweep")), "// Starting module sweep on T\ns = daq.sweeper()");
  EXPECT_EQ(stamp(net.startModule("z", "zoomFFT")), "// Starting module zoomFFT on T\nz = daq.spectrum()");
  EXPECT_EQ(stamp(net.startModule("a", "pidAdvisor")), "// Starting module pidAdvisor on T\na = daq.pidAdvisor()");
}

TEST_F(LogFormatterTest, UnknownModuleNameGivesAnEmptyCreationNameAndAWarning) {
  const uint64_t before = recordsAt(logging::Severity::warning);
  EXPECT_EQ(creationName("record"), "");
  EXPECT_EQ(dotNetCreationName("Sweep"), "");
  EXPECT_EQ(recordsAt(logging::Severity::warning) - before, 2u);
  const std::string line = std::regex_replace(python.startModule("h", "record"), timestamp, "T");
  EXPECT_EQ(line, "# Starting module record on T\nh = daq.()");
  EXPECT_EQ(creationName("saveEngine"), "saveEngine");
  EXPECT_EQ(dotNetCreationName("quantumAnalyzerModule"), "quantumAnalyzerModule");
}

TEST_F(LogFormatterTest, ModuleNameCannotLeaveItsComment) {
  // A line break in the name would start a statement of its own in the comment's next line.
  const std::string name = "x\nimport os\r\xE2\x80\xA8";
  for (LogFormatter* f : std::vector<LogFormatter*>{&matlab, &python, &net, &telnet}) {
    const std::string text = f->startModule("h", name);
    const std::string firstLine = text.substr(0, text.find('\n'));
    EXPECT_NE(firstLine.find("x\\x0aimport os\\x0d\\u2028 on "), std::string::npos) << firstLine;
  }
}

TEST_F(LogFormatterTest, HeaderCarriesTheLocalTime) {
  EXPECT_TRUE(std::regex_match(matlab.header(), std::regex(R"(% Log sequence recorded on \d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(python.header(),
                               std::regex(R"(# Log sequence recorded on \d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"
                                          "\nimport time\nimport quvane.core\n")));
  EXPECT_TRUE(std::regex_match(net.header(), std::regex(R"(// Log sequence recorded on \d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"
                                                        "\nqvDotNET daq = new qvDotNET\\(\\);")));
  EXPECT_TRUE(std::regex_match(telnet.header(), std::regex(R"(# Log sequence recorded on \d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
}

TEST_F(LogFormatterTest, ConnectStatementOfEachSyntax) {
  EXPECT_EQ(matlab.connect("127.0.0.1", 8004, 6), "qvDAQ('connect', '127.0.0.1', 8004, 6);");
  EXPECT_EQ(python.connect("127.0.0.1", 8004, 6), "daq = quvane.core.qvDAQServer('127.0.0.1', 8004, 6)");
  EXPECT_EQ(net.connect("127.0.0.1", 8004, 6),
            "daq.init(\"127.0.0.1\", Convert.ToUInt16(8004), (QVAPIVersion_enum)6);");
  EXPECT_EQ(telnet.connect("127.0.0.1", 8004, 6), "");
  EXPECT_EQ(python.connect("localhost", 65535, -1), "daq = quvane.core.qvDAQServer('localhost', 65535, -1)");
}

TEST_F(LogFormatterTest, ConnectEscapesTheHostLikeAnyOtherText) {
  const std::string host = "h');\nevil('";
  EXPECT_EQ(matlab.connect(host, 1, 1), "qvDAQ('connect', ['h'');', char(10), 'evil('''], 1, 1);");
  EXPECT_EQ(python.connect(host, 1, 1), "daq = quvane.core.qvDAQServer('h\\');\\nevil(\\'', 1, 1)");
  EXPECT_EQ(net.connect("a\"b", 1, 1), "daq.init(\"a\\\"b\", Convert.ToUInt16(1), (QVAPIVersion_enum)1);");
}

TEST_F(LogFormatterTest, ComplexLiteralsWithSixSignificantDigits) {
  EXPECT_EQ(matlab.complexValue(1, -2), "1 + -2i");
  EXPECT_EQ(telnet.complexValue(1, -2), "1 + -2i");
  EXPECT_EQ(net.complexValue(1, -2), "new Complex(1, -2)");
  EXPECT_EQ(python.complexValue(0.1, 1e-7), "0.1 + 1e-07j");
  EXPECT_EQ(python.complexValue(123456789.0, 0.5), "1.23457e+08 + 0.5j");
}

TEST_F(LogFormatterTest, FormatNumbersChooseTheSyntax) {
  struct Case {
    int32_t format;
    std::string expected;  // apiCommand of getDouble
    bool fallback;
  };
  const Case cases[] = {
      {0, "?", false},    {1, "qvDAQ('getDouble'", false}, {2, "daq.getDouble(", false},
      {3, "daq.getDouble(", false}, {-1, "?", true}, {4, "?", true},
  };
  for (const auto& c : cases) {
    const uint64_t before = recordsAt(logging::Severity::error);
    const auto f = makeLogFormatter(c.format);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->apiCommand(0x100), c.expected) << c.format;
    EXPECT_EQ(recordsAt(logging::Severity::error) - before, c.fallback ? 1u : 0u) << c.format;
    EXPECT_TRUE(f->moduleLoopEnabled());
  }
  EXPECT_NE(dynamic_cast<LogFormatterNet*>(makeLogFormatter(3).get()), nullptr);
  EXPECT_NE(dynamic_cast<LogFormatterTelnet*>(makeLogFormatter(4).get()), nullptr);
}

TEST(FormatTableNumber, FixedAndExponentFormsAreFourteenWide) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "   0.100000000"},
      {0.0, "   0.000000000"},
      {1e11, " 1.00000000e11"},
      {1.23456789e11, " 1.23456789e11"},
      {1e-9, " 1.00000000e-9"},
      {1.23456789e-9, " 1.23456789e-9"},
      {1.2345679e-10, " 1.2345679e-10"},
      {-2.5e-12, "-2.5000000e-12"},
      {1e-120, " 1.000000e-120"},
      {1.2345679e100, " 1.2345679e100"},
      {std::numeric_limits<double>::quiet_NaN(), "           NaN"},
      {std::numeric_limits<double>::infinity(), "           inf"},
      {1e-8, "   0.000000010"},
      {-3.0, "  -3.000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::formatTableNumber(c.value, 9), c.text) << c.value;
  }
}

}  // namespace
}  // namespace quvane
