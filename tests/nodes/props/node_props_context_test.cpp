#include "quvane/node_props/node_props_context.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/standard_node_props.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

using test::countOf;
using test::TextDocument;
using test::withDefaultRule;

// Runs the test in a fresh working directory, restored afterwards.
class InTemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "qvprops_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(directory_ / name) << text; }

  std::filesystem::path previous_;
  std::filesystem::path directory_;
};

const std::string kFileDocument = withDefaultRule(
    R"xml(<leafRule match="/dev([0-9]+)"><desc lang="en">from the file</desc></leafRule>)xml");

TEST_F(InTemporaryDirectory, FileInTheWorkingDirectoryReplacesTheCompiledInDocument) {
  write("node_props.xml", kFileDocument);
  test::LogCapture capture;
  const NodeProps props(
      std::make_shared<GenericNodePropsContext>(kDeviceNodePropsFile, deviceNodePropsDocument()));
  EXPECT_EQ(props.rules().size(), 1u);
  EXPECT_EQ(props.getItemValue("/dev8", "desc"), "from the file");
  // Nothing of the compiled-in document is left.
  EXPECT_EQ(props.getItemValue("/dev8/demods/0/rate", "desc"), "[empty]");
  const std::string log = capture.text();
  EXPECT_EQ(countOf(log, "[status] Using node properties from file \"node_props.xml\""), 1u) << log;
  EXPECT_EQ(countOf(log, "Using node properties from array"), 0u);
  EXPECT_EQ(countOf(log, "[debug] Try to load node properties from file \"" +
                             (directory_ / "node_props.xml").string() + "\""),
            1u)
      << log;
}

TEST_F(InTemporaryDirectory, WithoutFileTheCompiledInDocumentIsUsed) {
  test::LogCapture capture;
  const NodeProps props(
      std::make_shared<GenericNodePropsContext>(kDeviceNodePropsFile, deviceNodePropsDocument()));
  EXPECT_GT(props.rules().size(), 1u);
  EXPECT_NE(props.getItemValue("/dev8/demods/0/rate", "desc"), "[empty]");
  EXPECT_EQ(countOf(capture.text(), "[status] Using node properties from array (size: " +
                                        std::to_string(deviceNodePropsDocument().size) + ")"),
            1u)
      << capture.text();
}

TEST_F(InTemporaryDirectory, FolderOfTheDocumentNameCountsAsNoFile) {
  std::filesystem::create_directory(directory_ / "module_node_props.xml");
  const NodeProps props(
      std::make_shared<GenericNodePropsContext>(kModuleNodePropsFile, moduleNodePropsDocument()));
  EXPECT_TRUE(props.existingNode("sweep/start"));
}

// A document of `levels` element levels: the root, then rules nested in rules.
std::string nestedDocument(std::size_t levels) {
  std::string text = "<nodeProps>";
  for (std::size_t i = 1; i < levels; ++i) text += "<branchRule match=\"/x\">";
  for (std::size_t i = 1; i < levels; ++i) text += "</branchRule>";
  return text + "</nodeProps>";
}

TEST_F(InTemporaryDirectory, AFileThatIsNoDocumentGivesWayToTheCompiledInOneWithAWarning) {
  // (file content, the reason the warning gives; empty: the XML reader's own)
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<nodeProps><leafRule match=\"x\"></nodeProps>", ""},
      {"", ""},
      {"<other><leafRule match=\"sweep/start\"><desc>x</desc></leafRule></other>", "no root element <nodeProps>"},
      {nestedDocument(100000), "nests its elements more than 50 levels deep; it is not read."}};
  for (const auto& [content, reason] : cases) {
    SCOPED_TRACE(content.substr(0, 80));
    write("module_node_props.xml", content);
    test::LogCapture capture;
    const NodeProps props(
        std::make_shared<GenericNodePropsContext>(kModuleNodePropsFile, moduleNodePropsDocument()));
    // Keywords keep resolving: the module document is the compiled-in one.
    EXPECT_TRUE(props.existingNode("sweep/start"));
    EXPECT_GT(props.rules().size(), 1u);
    const std::string log = capture.text();
    EXPECT_EQ(countOf(log, "[warning] The node properties file \"" + (directory_ / "module_node_props.xml").string() +
                               "\" cannot be read ("),
              1u)
        << log;
    if (!reason.empty()) {
      EXPECT_EQ(countOf(log, reason), 1u) << log;
    }
    EXPECT_EQ(countOf(log, "[status] Using node properties from array (size: " +
                               std::to_string(moduleNodePropsDocument().size) + ")"),
              1u)
        << log;
  }
}

TEST(GenericNodePropsContext, MalformedArrayFailsTheConstruction) {
  const TextDocument document("<nodeProps>");
  EXPECT_THROW(document.props(), boost::property_tree::xml_parser_error);
}

TEST(GenericNodePropsContext, DocumentsNestedBeyondFiftyLevelsAreRefused) {
  EXPECT_NO_THROW(TextDocument(nestedDocument(50)).props());
  for (const std::size_t levels : {std::size_t{51}, std::size_t{100000}}) {
    SCOPED_TRACE(levels);
    const TextDocument document(nestedDocument(levels));
    try {
      document.props();
      ADD_FAILURE() << "no error";
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()),
                "The built-in node properties document nests its elements more than 50 levels deep; it is not read.");
    }
  }
}

TEST(GenericNodePropsContext, DocumentWithoutRootElementKeepsNoRules) {
  test::LogCapture capture;
  const TextDocument document("<other><leafRule match=\"/x\"><desc>x</desc></leafRule></other>");
  const NodeProps props = document.props();
  EXPECT_TRUE(props.rules().empty());
  EXPECT_EQ(
      countOf(capture.text(), "Can't parse node properties data - node properties will not be available."),
      1u);
  // The built-in default rule has no data at all.
  EXPECT_EQ(props.getItemValue("/x", "desc"), "");
  EXPECT_TRUE(props.getOptionsPTree("/x", "").empty());
}

TEST(GenericNodePropsContext, MissingEntryNamesTheFileAlsoWhenTheArrayIsUsed) {
  const TextDocument document(withDefaultRule(""), {}, {}, "some/where/module_node_props.xml");
  test::LogCapture capture;
  document.props().getItem("/nothing/here");
  EXPECT_EQ(countOf(capture.text(), "[warning] No entry for /nothing/here in \"module_node_props.xml\""), 1u)
      << capture.text();
}

TEST(GenericNodePropsContext, QuotesAndAmpersandsInFileNamesAreEscaped) {
  const TextDocument document(withDefaultRule(""), {}, {}, "a\"b&c.xml");
  test::LogCapture capture;
  document.props().getItem("/x");
  EXPECT_EQ(countOf(capture.text(), "No entry for /x in \"a&\"b&&c.xml\""), 1u) << capture.text();
}

TEST(GenericNodePropsContext, EmptyNormalizerLooksPathsUpUnchanged) {
  const TextDocument document(withDefaultRule(""));
  EXPECT_EQ(document.context()->normalizePath("/Dev8/X"), "/Dev8/X");
  EXPECT_EQ(document.context()->rootElementName(), "nodeProps");
}

TEST(GenericNodePropsContext, NormalizerGivesTheLookupKey) {
  const TextDocument document(
      withDefaultRule(R"xml(<leafRule match="/dev([0-9]+)"><desc lang="en">device</desc></leafRule>)xml"),
      [](const std::string& path) { return "/" + path; });
  EXPECT_EQ(document.context()->normalizePath("dev8"), "/dev8");
  const NodeProps props = document.props();
  EXPECT_EQ(props.getItem("dev8").path(), "/dev8");
  EXPECT_EQ(props.getItemValue("dev8", "desc"), "device");
}

TEST(GenericNodePropsContext, CommentsAreDroppedAndWhitespaceTrimmed) {
  const TextDocument document(withDefaultRule(R"(<leafRule match="/x">
      <!-- a comment -->
      <desc lang="en">
         two    words
         and   more
      </desc></leafRule>)"));
  const NodeProps props = document.props();
  EXPECT_EQ(props.getItemValue("/x", "desc"), "two words and more");
  EXPECT_EQ(props.getItem("/x").values().size(), 1u);
}

}  // namespace
}  // namespace quvane
