#include "quvane/node_props/node_props.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/test/log_capture.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "quvane/node_props/standard_node_props.hpp"
#include "quvane/node_props/value_preprocessor.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

using test::countOf;
using test::TextDocument;
using test::withDefaultRule;

NodeProps deviceDocument() {
  return NodeProps(std::make_shared<GenericNodePropsContext>(test::kNoFile, deviceNodePropsDocument()));
}

NodeProps moduleDocument() {
  return NodeProps(std::make_shared<GenericNodePropsContext>(test::kNoFile, moduleNodePropsDocument()));
}

TEST(SplitNodePath, KeepsEmptyPiecesButALeadingOne) {
  EXPECT_THAT(splitNodePath("/dev8/demods/"), ::testing::ElementsAre("dev8", "demods", ""));
  EXPECT_THAT(splitNodePath("sweep/averaging/tc"), ::testing::ElementsAre("sweep", "averaging", "tc"));
  EXPECT_THAT(splitNodePath(""), ::testing::IsEmpty());
  EXPECT_THAT(splitNodePath("/"), ::testing::ElementsAre(""));
  EXPECT_THAT(splitNodePath("//x"), ::testing::ElementsAre("", "x"));
}

TEST(NodeRule, BuiltInDefaultRuleMatchesNothing) {
  const NodeRule rule;
  for (const std::string path : {"", "/", "/dev8", "$-NO-MATCH-", "-NO-MATCH-"}) {
    EXPECT_EQ(NodeRule::match(rule, splitNodePath(path)), nullptr) << path;
  }
  EXPECT_TRUE(rule.extrasData().empty());
  EXPECT_EQ(rule.extras(), nullptr);
}

TEST(NodeProps, PathReachesTheLeafThroughItsBranches) {
  const NodeProps props = deviceDocument();
  const NodePropsItem& item = props.getItem("/dev8/demods/0/rate");
  EXPECT_EQ(item.path(), "/dev8/demods/0/rate");
  ASSERT_EQ(item.captures().size(), 2u);
  EXPECT_EQ(item.captures()[0].text, "/dev8/demods/0/rate");
  EXPECT_EQ(item.captures()[1].text, "0");
  EXPECT_EQ(item.values().at("unit"), "1/s");
  EXPECT_EQ(item.values().at("unitattr"), "true");
  // The same item is returned again.
  EXPECT_EQ(&props.getItem("/dev8/demods/0/rate"), &item);
}

TEST(NodeProps, UndocumentedPathGetsTheDefaultRuleAndIsReportedOnce) {
  const NodeProps props = deviceDocument();
  test::LogCapture capture;
  EXPECT_EQ(props.getItemValue("/dev8/demods/0/nosuchnode", "desc"), "[empty]");
  EXPECT_EQ(props.getItemValue("/dev8/demods/0/nosuchnode", "desc"), "[empty]");
  EXPECT_FALSE(props.existingNode("/dev8/demods/0/nosuchnode"));
  EXPECT_EQ(countOf(capture.text(), "[warning] No entry for /dev8/demods/0/nosuchnode in \"doc.xml\""), 1u)
      << capture.text();
}

TEST(NodeProps, ExistingNodeReportsNothingOnItsFirstLookup) {
  const NodeProps props = deviceDocument();
  test::LogCapture capture;
  EXPECT_FALSE(props.existingNode("/dev8/demods/0/nosuchnode"));
  EXPECT_EQ(props.getItemValue("/dev8/demods/0/nosuchnode", "desc"), "[empty]");
  EXPECT_EQ(countOf(capture.text(), "No entry for"), 0u) << capture.text();
}

TEST(NodeProps, PathsThatReachNoRule) {
  const NodeProps props = deviceDocument();
  for (const std::string path :
       {"/dev8/demods/", "", "/", "/DEV8/demods/0/rate", "/dev8/demods/x/rate", "dev"}) {
    EXPECT_EQ(props.getItemValue(path, "desc"), "[empty]") << path;
    EXPECT_EQ(props.getItemValue(path, "unitattr"), "false") << path;
    EXPECT_FALSE(props.existingNode(path)) << path;
  }
}

TEST(NodeProps, PathThatEndsAtABranchExists) {
  const NodeProps props = deviceDocument();
  EXPECT_TRUE(props.existingNode("/dev8/demods"));
  EXPECT_TRUE(props.getItem("/dev8/demods").values().empty());
  EXPECT_TRUE(props.existingNode("/dev8/demods/0/rate"));
}

TEST(NodeProps, TrailingSlashOfAMatchSelectsTheSameRules) {
  const TextDocument document(withDefaultRule(R"(
    <branchRule match="/a/"><leafRule match="/a/b"><desc lang="en">slash</desc></leafRule></branchRule>
    <branchRule match="/c"><leafRule match="/c/b"><desc lang="en">no slash</desc></leafRule></branchRule>)"));
  const NodeProps props = document.props();
  EXPECT_EQ(props.getItemValue("/a/b", "desc"), "slash");
  EXPECT_EQ(props.getItemValue("/c/b", "desc"), "no slash");
  EXPECT_TRUE(props.existingNode("/a"));
  EXPECT_FALSE(props.existingNode("/a/c"));
  // In the device document, the scope channels sit below a branch written with a trailing '/'.
  EXPECT_EQ(deviceDocument().getItemValue("/dev8/scopes/0/channels/1/bwlimit", "unitattr"), "false");
}

TEST(NodeProps, FirstMatchingRuleInDocumentOrderWins) {
  const TextDocument document(withDefaultRule(R"xml(
    <branchRule match="/a">
      <leafRule match="/a/([0-9]+)"><desc lang="en">number</desc></leafRule>
      <leafRule match="/a/(.*)"><desc lang="en">anything</desc></leafRule>
    </branchRule>
    <leafRule match="/a"><desc lang="en">never reached</desc></leafRule>)xml"));
  const NodeProps props = document.props();
  EXPECT_EQ(props.getItemValue("/a/12", "desc"), "number");
  EXPECT_EQ(props.getItemValue("/a/x", "desc"), "anything");
  EXPECT_EQ(props.getItemValue("/a", "desc"), "");
}

// Patterns whose matching the regex engine gives up on for a key (found by fuzzing: the lookup
// raised the engine's error) count as not matching it: the next rule is tried, and nothing raises.
TEST(NodeProps, PatternTooAmbiguousForAKeyMatchesNothing) {
  const std::string key = "/" + std::string(60, 'a') + "c";
  for (const std::string pattern : {"/(a*)*b", "/(a|aa)*(a|aa)*(a|aa)*b"}) {
    const TextDocument document(
        withDefaultRule(R"(<leafRule match=")" + pattern + R"("><desc lang="en">ambiguous</desc></leafRule>
           <leafRule match="/a+c"><desc lang="en">plain</desc></leafRule>
           <leafRule match="/q"><desc lang="en">q</desc><unit lang="en" unit="true">V</unit></leafRule>)"));
    const NodeProps props = document.props();
    test::LogCapture capture;
    EXPECT_EQ(props.getItemValue(key, "desc"), "plain") << pattern;
    EXPECT_TRUE(props.existingNode(key)) << pattern;
    EXPECT_EQ(props.getProperty(key, "desc", "DORNIK"), "plain") << pattern;
    EXPECT_EQ(props.getItemValue("/q", "unit"), "V") << pattern;
    EXPECT_NE(capture.text().find("[warning] The node rule pattern '" + pattern.substr(1) +
                                  "' cannot be matched against '" + key.substr(1) + "'"),
              std::string::npos)
        << capture.text();
  }
}

TEST(NodeProps, RuleWithoutPatternForItsLevelMatchesNothing) {
  const TextDocument document(withDefaultRule(R"(
    <branchRule match="/a"><leafRule match="/a"><desc lang="en">too short</desc></leafRule></branchRule>)"));
  const NodeProps props = document.props();
  EXPECT_EQ(props.getItemValue("/a/b", "desc"), "[empty]");
}

TEST(NodeProps, ResolveNodePath) {
  const NodeProps device = deviceDocument();
  EXPECT_EQ(device.resolveNodePath("demods/0/rate", "/dev8"), "/dev8/demods/0/rate");
  EXPECT_EQ(device.resolveNodePath("/dev8/demods/0/rate", "/dev9"), "/dev8/demods/0/rate");
  EXPECT_EQ(device.resolveNodePath("demods/0/nosuch", "/dev8"), "demods/0/nosuch");
  const NodeProps module = moduleDocument();
  EXPECT_EQ(module.resolveNodePath("save/directory", "sweep"), "common/save/directory");
  EXPECT_EQ(module.resolveNodePath("/averaging/tc", "sweep"), "sweep/averaging/tc");
  EXPECT_EQ(module.resolveNodePath("/nosuch", "sweep"), "/nosuch");
}

TEST(NodeProps, ResolveNodePathProbesReportNothing) {
  const NodeProps module = moduleDocument();
  test::LogCapture capture;
  EXPECT_EQ(module.resolveNodePath("/nosuch", "sweep"), "/nosuch");
  EXPECT_EQ(countOf(capture.text(), "No entry for"), 0u) << capture.text();
}

TEST(NodeProps, MatchingIsCaseSensitiveButPropertyQueriesLowerCase) {
  const NodeProps props = deviceDocument();
  const std::string upper = "/DEV8/QACHANNELS/0/GENERATOR/WAVEFORMS/1/WAVE";
  EXPECT_EQ(props.getItemValue(upper, "desc"), "[empty]");
  EXPECT_TRUE(props.hasProperty(upper, "preprocessor"));
  EXPECT_FALSE(props.hasProperty("/dev8/demods/0/rate", "preprocessor"));
  EXPECT_TRUE(props.hasProperty("/dev8/demods/0/rate", ""));
  EXPECT_TRUE(props.hasProperty("/dev8/demods/0/rate", "unit"));
}

TEST(NodeProps, HasPropertyIsFalseForAnItemWithoutValues) {
  const NodeProps props = deviceDocument();
  EXPECT_FALSE(props.hasProperty("/dev8/demods", ""));
  EXPECT_FALSE(props.hasProperty("/dev8/demods", "desc"));
}

TEST(NodeProps, GetPropertyFallsBackFromTypeToFamilyToGeneric) {
  const TextDocument document(withDefaultRule(R"(<leafRule match="/x">
      <desc lang="en">generic</desc>
      <desc lang="en" device="DORNIK">family</desc>
      <desc lang="en" device="DORNIKIA">type</desc>
      <desc lang="en" device="CATRELLI"></desc>
    </leafRule>)"));
  const NodeProps props = document.props();
  EXPECT_EQ(props.getProperty("/x", "desc", "DORNIKIA"), "type");
  EXPECT_EQ(props.getProperty("/x", "desc", "DORNIKLI"), "family");
  EXPECT_EQ(props.getProperty("/x", "desc", "DORNIK"), "family");
  // An empty type-specific value passes on to the next candidate.
  EXPECT_EQ(props.getProperty("/x", "desc", "CATRELLI"), "generic");
  EXPECT_EQ(props.getProperty("/x", "desc", "NOSUCHTYPE"), "generic");
  EXPECT_EQ(props.getProperty("/x", "desc", ""), "generic");
  EXPECT_EQ(props.getProperty("x", "desc", ""), "generic");
  EXPECT_EQ(props.getProperty("/x", "nothing", "DORNIKIA"), "");
}

TEST(NodeProps, GetPropertyLogsAtDebug) {
  const TextDocument document(withDefaultRule(R"(<leafRule match="/x"><desc lang="en">d</desc></leafRule>)"));
  const NodeProps props = document.props();
  test::LogCapture capture;
  props.getProperty("x", "desc", "DORNIKLI");
  props.getProperty("/x", "unit", "");
  const std::string log = capture.text();
  EXPECT_EQ(countOf(log, "[debug] prop = desc, value = d, totalPath = /x, deviceType = DORNIKLI\n"), 1u)
      << log;
  EXPECT_EQ(countOf(log, "[debug] prop = unit, value = , totalPath = /x\n"), 1u) << log;
}

// A stand-in with the name that the device document uses.
class TestWaveformPreprocessor final : public ValuePreprocessor {
 public:
  TestWaveformPreprocessor() : ValuePreprocessor("FenvikWaveformPreprocessor") {}
  PreprocessedVector preprocess(const void*, QVVectorElementType_enum type, size_t) const override {
    return PreprocessedVector(type);
  }
};

using test::NamedPreprocessor;

TEST(NodeProps, ValuePreprocessorIsLookedUpByName) {
  static const NamedPreprocessor other("OtherPreprocessor");
  static const TestWaveformPreprocessor waveform;
  NodeProps props = deviceDocument();
  props.addValuePreprocessor(&other);
  props.addValuePreprocessor(&waveform);
  const std::string path = "/dev8/qachannels/0/generator/waveforms/3/wave";
  EXPECT_EQ(props.getValuePreprocessor(path, "FENVIKQA4"), &waveform);
  EXPECT_EQ(props.getValuePreprocessor("/DEV8/QACHANNELS/0/GENERATOR/WAVEFORMS/3/WAVE", "FENVIKQA2"),
            &waveform);
  EXPECT_EQ(props.getValuePreprocessor(path, "DORNIKLI"), &DefaultValuePreprocessor::instance());
  EXPECT_EQ(props.getValuePreprocessor(path, ""), &DefaultValuePreprocessor::instance());
  EXPECT_EQ(props.getValuePreprocessor("/dev8/demods/0/rate", "FENVIKQA4"),
            &DefaultValuePreprocessor::instance());
  // The unit-circle check of the waveform preprocessor is reached through the lookup.
  const PreprocessedVector converted = props.getValuePreprocessor(path, "FENVIKQA4")
                                           ->process(nullptr, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 4);
  EXPECT_EQ(converted.elementCount(), 0u);
}

TEST(NodeProps, CopiesKeepTheirOwnPreprocessorsAndShareItems) {
  static const TestWaveformPreprocessor waveform;
  const NodeProps original = deviceDocument();
  const NodePropsItem& item = original.getItem("/dev8/demods/0/order");
  NodeProps copy = original;
  copy.addValuePreprocessor(&waveform);
  const std::string path = "/dev8/qachannels/0/spectroscopy/envelope/wave";
  EXPECT_EQ(copy.getValuePreprocessor(path, "FENVIKQA4"), &waveform);
  EXPECT_EQ(original.getValuePreprocessor(path, "FENVIKQA4"), &DefaultValuePreprocessor::instance());
  EXPECT_EQ(&copy.getItem("/dev8/demods/0/order"), &item);
}

TEST(NodeProps, UnregisteredPreprocessorNameGivesTheDefaultWithAWarning) {
  const NodeProps props = deviceDocument();
  test::LogCapture capture;
  EXPECT_EQ(props.getValuePreprocessor("/dev8/qachannels/0/generator/waveforms/0/wave", "FENVIKSG8"),
            &DefaultValuePreprocessor::instance());
  EXPECT_EQ(countOf(capture.text(),
                    "[warning] No value preprocessor registered under the name "
                    "FenvikWaveformPreprocessor"),
            1u)
      << capture.text();
}

}  // namespace
}  // namespace quvane
