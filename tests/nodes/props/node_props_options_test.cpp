#include "quvane/node_props/node_props.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

using test::TextDocument;
using test::withDefaultRule;
using ::testing::ElementsAre;
using ::testing::Pair;

struct Offered {
  std::string value;
  std::vector<std::string> keywords;
  std::string description;
  bool operator==(const Offered&) const = default;
};

void PrintTo(const Offered& o, std::ostream* os) {
  *os << o.value << " [" << ::testing::PrintToString(o.keywords) << "] " << o.description;
}

std::vector<Offered> offered(const NodeProps& props, const std::string& path, const std::string& deviceType,
                             const std::string& prefix = "") {
  std::vector<Offered> result;
  props.forEachOption(
      path, deviceType,
      [&](const std::string& value, const std::vector<std::string>& keywords,
          const std::string& description) {
        result.push_back({value, keywords, description});
        return true;
      },
      prefix);
  return result;
}

std::vector<std::pair<std::string, std::string>> children(const boost::property_tree::ptree& tree) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& child : tree) {
    result.emplace_back(child.first, child.second.data());
  }
  return result;
}

const std::string kOptions = withDefaultRule(R"(
  <leafRule match="/select">
    <desc lang="en">select</desc>
    <option value="-1"><desc lang="en" keyword="off">Off</desc></option>
    <option value="0"><desc lang="en" keyword="sigin0|signal_input0">Signal input 0</desc></option>
    <option value="1">
      <desc lang="en" keyword="sigin1|signal_input1" device="CATREL|FENVIK">Signal input 1</desc>
      <desc lang="en" keyword="currin0|current_input0" device="DORNIK">Current input 0</desc>
    </option>
    <option value="2">
      <desc lang="en" keyword="all2">Generic two</desc>
      <desc lang="en" keyword="fam2" device="DORNIK">Family two</desc>
      <desc lang="en" keyword="type2" device="DORNIKIA">Type two</desc>
    </option>
    <option value="3"><desc lang="en" keyword="first|again">Three</desc></option>
    <option value="4"><desc lang="en" keyword="again">Four reuses a keyword</desc></option>
    <option value="5"><desc lang="en">No keyword</desc></option>
    <option value="06"><desc lang="en" keyword="six">Six written with a zero</desc></option>
  </leafRule>
  <branchRule match="mod">
    <leafRule match="mod/mode"><desc lang="en">mode</desc>
      <option value="1"><desc lang="en" keyword="one">One</desc></option>
    </leafRule>
  </branchRule>
  <branchRule match="common">
    <leafRule match="common/format"><desc lang="en">format</desc>
      <option value="4"><desc lang="en" keyword="hdf5">HDF5</desc></option>
    </leafRule>
  </branchRule>)");

class Options : public ::testing::Test {
 protected:
  TextDocument document_{kOptions};
  NodeProps props_ = document_.props();
};

TEST_F(Options, EmptyDeviceTypeSeesOnlyTheGenericDescriptions) {
  EXPECT_THAT(
      offered(props_, "/select", ""),
      ElementsAre(Offered{"-1", {"off"}, "Off"}, Offered{"0", {"sigin0", "signal_input0"}, "Signal input 0"},
                  Offered{"2", {"all2"}, "Generic two"}, Offered{"3", {"first"}, "Three"},
                  Offered{"4", {"again"}, "Four reuses a keyword"}, Offered{"5", {}, "No keyword"},
                  Offered{"6", {}, "Six written with a zero"}));
}

TEST_F(Options, TypeWinsOverFamilyWhichWinsOverAll) {
  EXPECT_EQ(offered(props_, "/select", "DORNIKIA").at(3), (Offered{"2", {"type2"}, "Type two"}));
  EXPECT_EQ(offered(props_, "/select", "DORNIKLI").at(3), (Offered{"2", {"fam2"}, "Family two"}));
  EXPECT_EQ(offered(props_, "/select", "CATRELLI").at(3), (Offered{"2", {"all2"}, "Generic two"}));
}

TEST_F(Options, FamilyKeywordsAreFoundForEveryTypeOfTheFamilyOnly) {
  EXPECT_EQ(props_.resolveKeywordValue("/select", "DORNIKLI", "currin0", ""), 1);
  EXPECT_EQ(props_.resolveKeywordValue("/select", "DORNIKIA", "current_input0", ""), 1);
  EXPECT_EQ(props_.resolveKeywordValue("/select", "DORNIKLI", "sigin1", ""), std::nullopt);
  EXPECT_EQ(props_.resolveKeywordValue("/select", "FENVIKQA4", "sigin1", ""), 1);
  EXPECT_EQ(props_.resolveKeywordValue("/select", "CATRELLI", "currin0", ""), std::nullopt);
  EXPECT_EQ(props_.resolveKeywordValue("/select", "", "sigin1", ""), std::nullopt);
}

TEST_F(Options, OptionsTreeHasOneChildPerOfferedValue) {
  EXPECT_THAT(
      children(props_.getOptionsPTree("/select", "DORNIKLI")),
      ElementsAre(Pair("-1", "\"off\": Off"), Pair("0", "\"sigin0\", \"signal_input0\": Signal input 0"),
                  Pair("1", "\"currin0\", \"current_input0\": Current input 0"),
                  Pair("2", "\"fam2\": Family two"), Pair("3", "\"first\": Three"),
                  Pair("4", "\"again\": Four reuses a keyword"), Pair("5", "No keyword"),
                  Pair("6", "Six written with a zero")));
}

TEST_F(Options, ReusedKeywordBelongsToTheLaterValueOnly) {
  EXPECT_EQ(props_.resolveKeywordValue("/select", "", "again", ""), 4);
  EXPECT_EQ(props_.resolveKeywordValue("/select", "", "first", ""), 3);
}

TEST_F(Options, KeywordWrittenWithAnotherValueTextSelectsNothing) {
  EXPECT_EQ(props_.resolveKeywordValue("/select", "", "six", ""), std::nullopt);
}

TEST_F(Options, KeywordsAreComparedExactly) {
  EXPECT_EQ(props_.resolveKeywordValue("/select", "", "SIGIN0", ""), std::nullopt);
  EXPECT_EQ(props_.resolveKeywordValue("/select", "", "sigin", ""), std::nullopt);
  EXPECT_EQ(props_.resolveKeywordValue("/select", "", "off", ""), -1);
}

TEST_F(Options, CallbackStopsTheListing) {
  int calls = 0;
  props_.forEachOption(
      "/select", "",
      [&](const std::string&, const std::vector<std::string>&, const std::string&) { return ++calls < 2; },
      "");
  EXPECT_EQ(calls, 2);
}

TEST_F(Options, PrefixAndCommonResolveModuleRelativePaths) {
  EXPECT_EQ(props_.resolveKeywordValue("mode", "", "one", "mod"), 1);
  EXPECT_EQ(props_.resolveKeywordValue("/format", "", "hdf5", "mod"), 4);
  EXPECT_EQ(props_.resolveKeywordValue("format", "", "hdf5", "mod"), 4);
  // The options tree resolves without prefix.
  EXPECT_EQ(props_.getOptionsPTree("/format", "").size(), 1u);
  EXPECT_TRUE(props_.getOptionsPTree("/mode", "").empty());
}

TEST_F(Options, PathWithoutOptionsOrEntryGivesNothing) {
  EXPECT_TRUE(props_.getOptionsPTree("/nosuch", "").empty());
  EXPECT_TRUE(props_.getOptionsPTree("mod", "").empty());
  EXPECT_EQ(props_.resolveKeywordValue("/nosuch", "", "off", ""), std::nullopt);
}

TEST_F(Options, KeywordsForValueKeepThoseThatSelectTheValue) {
  EXPECT_THAT(props_.keywordsForValue("/select", "", {"first", "again", "none"}, "3"), ElementsAre("first"));
  EXPECT_THAT(props_.keywordsForValue("/select", "DORNIKLI", {"currin0", "sigin1"}, "1"),
              ElementsAre("currin0"));
}

}  // namespace
}  // namespace quvane
