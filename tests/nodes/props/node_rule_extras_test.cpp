#include "quvane/node_props/node_rule_extras.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "quvane/test/log_capture.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

using test::TextDocument;
using test::withDefaultRule;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// The extras data and options of the first top-level rule of a document of one leaf.
struct Leaf {
  explicit Leaf(const std::string& body)
      : document(withDefaultRule("<leafRule match=\"/leaf\">" + body + "</leafRule>")),
        props(document.props()) {}
  const ExtrasData& data() const { return props.rules().at(0).extrasData(); }
  const OptionMap& options() const { return props.rules().at(0).extras()->options(); }

  TextDocument document;
  NodeProps props;
};

TEST(RuleExtras, DescriptionsAndUnitsByFilter) {
  const Leaf leaf(R"(<desc lang="en">generic</desc>
    <desc lang="en" device="FENVIKLI|GOSTELLI">special</desc>
    <unit lang="en" unit="true">V</unit>
    <unit lang="en" unit="true" device="FENVIK">dBm</unit>
    <preprocessor device="FENVIK">FenvikWaveformPreprocessor</preprocessor>)");
  EXPECT_THAT(
      leaf.data(),
      ElementsAre(Pair("desc", "generic"), Pair("descFENVIKLI", "special"), Pair("descGOSTELLI", "special"),
                  Pair("preprocessorFENVIK", "FenvikWaveformPreprocessor"), Pair("unit", "V"),
                  Pair("unitFENVIK", "dBm"), Pair("unitattr", "true")));
}

TEST(RuleExtras, SecondGenericDescriptionReplacesTheFirst) {
  const Leaf leaf(R"(<desc lang="en">first</desc><desc lang="en">second</desc>)");
  EXPECT_EQ(leaf.data().at("desc"), "second");
}

TEST(RuleExtras, RuleWithOnlyDeviceDescriptionsHasNoGenericOne) {
  const Leaf leaf(R"(<desc lang="en" device="DORNIK">d</desc><desc lang="en" device="CATREL">c</desc>)");
  EXPECT_EQ(leaf.data().count("desc"), 0u);
  EXPECT_EQ(leaf.data().at("descDORNIK"), "d");
  EXPECT_EQ(leaf.data().at("descCATREL"), "c");
}

TEST(RuleExtras, LastUnitElementDecidesTheUnitAttribute) {
  const Leaf leaf(
      R"(<unit lang="en" unit="true">V</unit><unit lang="en" unit="input" device="DORNIK"></unit>)");
  EXPECT_EQ(leaf.data().at("unitattr"), "input");
  EXPECT_EQ(leaf.data().at("unit"), "V");
  EXPECT_EQ(leaf.data().at("unitDORNIK"), "");
}

TEST(RuleExtras, DeviceListWithTwoSeparatorsInARowNamesTheNonEmptyPieces) {
  const Leaf leaf(R"(<desc lang="en" device="DORNIK||CATREL">x</desc>)");
  EXPECT_THAT(leaf.data(), ElementsAre(Pair("descCATREL", "x"), Pair("descDORNIK", "x")));
}

TEST(RuleExtras, OptionWithoutDevicesIsForAll) {
  const Leaf leaf(
      R"(<option value="0"><desc lang="en" keyword="sigin0|signal_input0">Signal input 0</desc></option>)");
  EXPECT_THAT(
      leaf.options(),
      ElementsAre(Pair(0, ElementsAre(Pair("all", "\"sigin0\", \"signal_input0\": Signal input 0")))));
  EXPECT_EQ(leaf.data().at("sigin0"), "0");
  EXPECT_EQ(leaf.data().at("signal_input0"), "0");
}

TEST(RuleExtras, OptionDescriptionWithTwoFiltersAndOneKeyword) {
  const Leaf leaf(
      R"(<option value="1"><desc lang="en" device="CATREL|FENVIK" keyword="sigin1">In 1</desc></option>)");
  EXPECT_THAT(leaf.options(), ElementsAre(Pair(1, ElementsAre(Pair("CATREL", "\"sigin1\": In 1"),
                                                              Pair("FENVIK", "\"sigin1\": In 1")))));
  EXPECT_THAT(leaf.data(), ElementsAre(Pair("sigin1CATREL", "1"), Pair("sigin1FENVIK", "1")));
}

TEST(RuleExtras, OptionWhoseDescriptionsAllHaveDevicesHasNoEntryForAll) {
  const Leaf leaf(
      R"(<option value="5"><desc lang="en" device="DORNIK|CATREL|BRIXO">5th order</desc></option>)");
  EXPECT_EQ(leaf.options().at(5).count("all"), 0u);
  EXPECT_EQ(leaf.options().at(5).size(), 3u);
}

TEST(RuleExtras, OptionValueIsReadLikeStoi) {
  const Leaf leaf(R"(<option value="07"><desc lang="en" keyword="seven">Seven</desc></option>
    <option value="-1"><desc lang="en" keyword="minus">Minus one</desc></option>)");
  EXPECT_EQ(leaf.options().count(7), 1u);
  EXPECT_EQ(leaf.options().count(-1), 1u);
  EXPECT_EQ(leaf.data().at("seven"), "07");
  EXPECT_EQ(leaf.data().at("minus"), "-1");
}

TEST(RuleExtras, OtherElementsAndOptionChildrenAreIgnored) {
  const Leaf leaf(R"(<desc lang="en">d</desc><note>ignored</note>
    <option value="2">text<other>x</other><desc lang="en">Two</desc></option>)");
  EXPECT_THAT(leaf.data(), ElementsAre(Pair("desc", "d")));
  EXPECT_THAT(leaf.options(), ElementsAre(Pair(2, ElementsAre(Pair("all", "Two")))));
}

TEST(RuleExtras, OptionValueThatIsNoNumberStopsReadingTheDocument) {
  test::LogCapture capture;
  const TextDocument document(
      withDefaultRule(R"(<leafRule match="/first"><desc lang="en">one</desc></leafRule>
    <leafRule match="/second"><option value="x"><desc lang="en">bad</desc></option></leafRule>
    <leafRule match="/third"><desc lang="en">three</desc></leafRule>)"));
  const NodeProps props = document.props();
  EXPECT_EQ(props.rules().size(), 1u);
  EXPECT_EQ(props.getItemValue("/first", "desc"), "one");
  EXPECT_EQ(props.getItemValue("/third", "desc"), "[empty]");
  EXPECT_NE(capture.text().find("Can't parse node properties data - node properties will not be available."),
            std::string::npos);
}

TEST(Keywords, JoinWritesQuotedKeywordsBeforeTheText) {
  EXPECT_EQ(joinKeywords("T", {"a", "b"}), "\"a\", \"b\": T");
  EXPECT_EQ(joinKeywords("T", {}), "T");
}

TEST(Keywords, SplitGivesBackWhatJoinWrote) {
  const std::vector<std::vector<std::string>> cases{
      {}, {"sigin0"}, {"sigin0", "signal_input0"}, {"a", "b", "c"}};
  for (const auto& keywords : cases) {
    const auto [split, text] = splitKeywords(joinKeywords("Signal input: 0, \"quoted\"", keywords));
    EXPECT_EQ(split, keywords);
    EXPECT_EQ(text, "Signal input: 0, \"quoted\"");
  }
}

TEST(Keywords, TextWithoutPrefixIsReturnedUnchanged) {
  for (const std::string text : {"plain", "\"\": x", "\"a\", : x", "\"a\" : x", "\"a\",\"b\": x", ""}) {
    const auto [keywords, rest] = splitKeywords(text);
    EXPECT_THAT(keywords, IsEmpty()) << text;
    EXPECT_EQ(rest, text);
  }
}

TEST(Keywords, QuotedWordWithColonLooksLikeAKeyword) {
  const auto [keywords, rest] = splitKeywords("\"word\": the text");
  EXPECT_THAT(keywords, ElementsAre("word"));
  EXPECT_EQ(rest, "the text");
}

TEST(ListAttribute, SplitsAtBars) {
  boost::property_tree::ptree element;
  element.put("<xmlattr>.keyword", "a|b||c");
  EXPECT_THAT(getListAttribute(element, "keyword"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(getListAttribute(element, "device"), IsEmpty());
}

TEST(StorePerFilter, StoresUnderKeyOrKeyAndFilters) {
  ExtrasData data;
  storePerFilter("desc", "x", data, {});
  storePerFilter("unit", "V", data, {"DORNIK", "CATREL"});
  EXPECT_THAT(data, ElementsAre(Pair("desc", "x"), Pair("unitCATREL", "V"), Pair("unitDORNIK", "V")));
}

}  // namespace
}  // namespace quvane
