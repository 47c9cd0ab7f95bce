// The report's JSON text byte for byte: every value a string, "\/" for a slash, "" for an
// empty list, four spaces per level and a closing line break in the pretty form.

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_backend/timing_report.hpp"

namespace quvane::kadrel {
namespace {

using Element = TimingReport::Element;

class TimingReportJsonTest : public ::testing::Test {
 protected:
  DeviceConstants constants = getDeviceConstants(1);  // 4444 ps per cycle
  TimingReport report{constants};

  void link(const Element& source, const Element& target, const std::string& label, uint8_t never) {
    report.openLink(source, label, never);
    report.closeLink(target, 0);
  }
};

TEST_F(TimingReportJsonTest, EmptyReport) {
  EXPECT_EQ(report.toJsonCompact(), R"({"elements":"","links":""})");
  EXPECT_EQ(report.toJsonPretty(), "{\n    \"elements\": \"\",\n    \"links\": \"\"\n}\n");
}

TEST_F(TimingReportJsonTest, OpenLinksAreNotWritten) {
  const Element start{1, 3, "", "main", 1};
  report.addElement(start);
  report.openLink(start, "open", 0);
  EXPECT_EQ(report.toJsonCompact(),
            R"({"elements":[{"id":"1","code":"","lineNr":"1","type":"start","scope":"main"}],"links":""})");
}

TEST_F(TimingReportJsonTest, PrettyForm) {
  const Element start{1, 3, "", "main", 1};
  const Element cond{2, 1, "a/2", "if", 2};
  report.addElement(start);
  report.addElement(cond);
  link(start, cond, "", 0);
  report.addDelay(1, 2, {2, 0, delayExact});
  EXPECT_EQ(report.toJsonPretty(),
            "{\n"
            "    \"elements\": [\n"
            "        {\n"
            "            \"id\": \"1\",\n"
            "            \"code\": \"\",\n"
            "            \"lineNr\": \"1\",\n"
            "            \"type\": \"start\",\n"
            "            \"scope\": \"main\"\n"
            "        },\n"
            "        {\n"
            "            \"id\": \"2\",\n"
            "            \"code\": \"a\\/2\",\n"
            "            \"lineNr\": \"2\",\n"
            "            \"type\": \"cond\",\n"
            "            \"scope\": \"if\"\n"
            "        }\n"
            "    ],\n"
            "    \"links\": [\n"
            "        {\n"
            "            \"source\": \"1\",\n"
            "            \"target\": \"2\",\n"
            "            \"delay\": \"8.89 ns\",\n"
            "            \"label\": \"\",\n"
            "            \"never\": \"false\"\n"
            "        }\n"
            "    ]\n"
            "}\n");
  EXPECT_EQ(report.toJsonCompact(),
            R"({"elements":[{"id":"1","code":"","lineNr":"1","type":"start","scope":"main"},)"
            R"({"id":"2","code":"a\/2","lineNr":"2","type":"cond","scope":"if"}],)"
            R"("links":[{"source":"1","target":"2","delay":"8.89 ns","label":"","never":"false"}]})");
}

TEST_F(TimingReportJsonTest, CompactFormOfEveryTypeKindAndEscape) {
  const Element elements[] = {
      {1, 3, "", "main", 1},
      {2, 1, "a/2 == \"x\"", "if", 2},
      {3, 0, "playWave(w);\tx\\y", "main", 3},
      {4, 5, "line\nnext\x01", "\xC2\xB5s", -1},
      {5, -1, "", "", 0},
      {6, 4, "}", "main", 7},
      {7, 2, "f()", "f", 8},
      {8, 6, "", "main", 2147483647},
  };
  for (const Element& e : elements) {
    report.addElement(e);
  }
  link(elements[0], elements[1], "", 0);
  link(elements[1], elements[2], "true", 0);
  link(elements[1], elements[3], "false", 1);
  link(elements[2], elements[3], "a/b", 0);
  link(elements[3], elements[4], "", 0);
  link(elements[4], elements[5], "", 0);
  link(elements[5], elements[6], "x", 2);
  report.addDelay(1, 2, {2, 0, delayExact});
  report.addDelay(2, 3, {2, 5, delayRange});
  report.addDelay(3, 4, {2, 0, delayAbout});
  report.addDelay(4, 5, {300, 0, delayAtLeast});
  report.addDelay(5, 6, {1, 0, 7});
  report.addDelay(6, 7, {1, 0, delayExact});
  EXPECT_EQ(report.toJsonCompact(),
            R"({"elements":[)"
            R"({"id":"1","code":"","lineNr":"1","type":"start","scope":"main"},)"
            R"({"id":"2","code":"a\/2 == \"x\"","lineNr":"2","type":"cond","scope":"if"},)"
            R"({"id":"3","code":"playWave(w);\tx\\y","lineNr":"3","type":"inst","scope":"main"},)"
            R"({"id":"4","code":"line\nnext\u0001","lineNr":"-1","type":"join","scope":")"
            "\xC2\xB5s"
            R"("},)"
            R"({"id":"5","code":"","lineNr":"0","type":"none","scope":""},)"
            R"({"id":"6","code":"}","lineNr":"7","type":"end","scope":"main"},)"
            R"j({"id":"7","code":"f()","lineNr":"8","type":"func","scope":"f"},)j"
            R"({"id":"8","code":"","lineNr":"2147483647","type":"none","scope":"main"}],)"
            R"("links":[)"
            R"({"source":"1","target":"2","delay":"8.89 ns","label":"","never":"false"},)"
            R"({"source":"2","target":"3","delay":"8.89 ns..22.2 ns","label":"true","never":"false"},)"
            R"({"source":"2","target":"4","delay":"-4444 ps","label":"false","never":"true"},)"
            R"({"source":"3","target":"4","delay":"~8.89 ns","label":"a\/b","never":"false"},)"
            R"({"source":"4","target":"5","delay":">=1.33 us","label":"","never":"false"},)"
            R"({"source":"5","target":"6","label":"","never":"false"},)"
            R"({"source":"6","target":"7","delay":"4.44 ns","label":"x","never":"true"}]})");
}

TEST_F(TimingReportJsonTest, TreeHoldsTextLeavesInKeyOrder) {
  const Element e{3, 0, "a.b", "s", 4};
  report.addElement(e);
  link(e, e, "l", 0);
  const auto tree = report.toPtree();
  std::vector<std::string> keys;
  for (const auto& child : tree) {
    keys.push_back(child.first);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"elements", "links"}));
  const auto& element = tree.get_child("elements").front();
  EXPECT_EQ(element.first, "");
  keys.clear();
  for (const auto& child : element.second) {
    keys.push_back(child.first);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "lineNr", "type", "scope"}));
  EXPECT_EQ(element.second.get<std::string>("code"), "a.b");
  keys.clear();
  for (const auto& child : tree.get_child("links").front().second) {
    keys.push_back(child.first);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "target", "delay", "label", "never"}));
}

}  // namespace
}  // namespace quvane::kadrel
