#include "quvane/kadrel_backend/timing_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>
#include <type_traits>

#include "quvane/kadrel_front/device_constants.hpp"

namespace quvane::kadrel {
namespace {

using Element = TimingReport::Element;

Element element(int32_t id, const std::string& scope = "main") { return Element{id, 0, "", scope, id}; }

// The graph as (source, target) pairs, closed links in order.
std::vector<std::pair<int32_t, int32_t>> edges(const std::vector<TimingReport::Link>& links) {
  std::vector<std::pair<int32_t, int32_t>> result;
  for (const auto& link : links) {
    result.emplace_back(link.source, link.target);
  }
  return result;
}

std::vector<int32_t> elementIds(const TimingReport& report) {
  std::vector<int32_t> ids;
  for (const auto& e : report.elements()) {
    ids.push_back(e.id);
  }
  return ids;
}

class TimingReportTest : public ::testing::Test {
 protected:
  // One cycle is 4444 ps on this device type.
  DeviceConstants constants = getDeviceConstants(1);
  TimingReport report{constants};

  // Adds the elements and a closed link for each pair.
  void graph(std::initializer_list<int32_t> ids, std::initializer_list<std::pair<int32_t, int32_t>> links,
             const std::string& scope = "main") {
    for (int32_t id : ids) {
      report.addElement(element(id, scope));
    }
    for (auto [source, target] : links) {
      report.openLink(element(source), std::to_string(source) + ">" + std::to_string(target), 0);
      report.closeLink(element(target), 0);
    }
  }

  const TimingReport::Link& link(int32_t source, int32_t target) {
    for (const auto& l : report.links()) {
      if (l.source == source && l.target == target) {
        return l;
      }
    }
    throw std::runtime_error("no link " + std::to_string(source) + " to " + std::to_string(target));
  }
};

TEST_F(TimingReportTest, PauseStopsRecordingUntilTheMatchingResume) {
  graph({1, 2}, {{1, 2}});
  const auto openBefore = report.openLink(element(2), "open", 0);
  ASSERT_NE(openBefore, 0);

  report.resume();  // without a pause: no effect
  report.pause();
  report.pause();
  EXPECT_EQ(report.openLink(element(1), "x", 0), 0);
  report.addElement(element(3));
  report.closeLink(element(3), 0);
  report.removeElement(2);
  report.resume();
  EXPECT_EQ(report.openLink(element(1), "x", 0), 0) << "two pauses need two resumes";
  EXPECT_EQ(elementIds(report), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(report.openLinks().size(), 1u);
  EXPECT_EQ(edges(report.links()), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));

  // These act while paused.
  report.setLinkLabel(report.links()[0].id, "renamed");
  EXPECT_TRUE(report.addDelay(1, 2, {3, 0, delayExact}));
  report.removeElementsContaining("main");
  EXPECT_EQ(report.links()[0].label, "renamed");
  EXPECT_EQ(report.links()[0].min, 3);
  EXPECT_TRUE(report.elements().empty());

  report.resume();
  report.resume();
  report.addElement(element(4));
  EXPECT_EQ(elementIds(report), (std::vector<int32_t>{4}));
  EXPECT_NE(report.openLink(element(4), "x", 0), 0);
}

TEST_F(TimingReportTest, SecondElementWithTheSameIdIsRefused) {
  report.addElement(Element{7, 1, "first", "a", 3});
  report.addElement(Element{7, 2, "second", "b", 4});
  ASSERT_EQ(report.elements().size(), 1u);
  EXPECT_EQ(report.elements()[0].code, "first");
}

TEST_F(TimingReportTest, IdsInAnyOrderAreEachKeptOnce) {
  struct Step {
    bool add;  // else remove
    int32_t id;
  };
  const std::vector<Step> steps = {{true, 5}, {true, 2}, {true, 9}, {true, 2}, {true, 5}, {true, 7},
                                   {false, 7}, {true, 7}, {true, 8}, {false, 2}, {true, 2}, {true, 7}};
  for (const Step& step : steps) {
    if (step.add) {
      report.addElement(element(step.id));
    } else {
      report.removeElement(step.id);
    }
  }
  EXPECT_EQ(elementIds(report), (std::vector<int32_t>{5, 9, 7, 8, 2}));
}

TEST_F(TimingReportTest, ClosedLinkWithoutDelayIsWrittenAsNeverTaken) {
  report.openLink(element(7), "true", 0);
  report.closeLink(element(9), 0);
  ASSERT_EQ(report.links().size(), 1u);
  const auto& l = report.links()[0];
  EXPECT_EQ(l.source, 7);
  EXPECT_EQ(l.target, 9);
  EXPECT_EQ(l.label, "true");
  EXPECT_EQ(l.min, -1);
  EXPECT_EQ(l.kind, 0u);
  EXPECT_EQ(report.toJsonCompact(),
            R"({"elements":"","links":[{"source":"7","target":"9","delay":"-4444 ps","label":"true","never":"true"}]})");
}

TEST_F(TimingReportTest, CloseEndsTheInnermostOpenLinkAndAddsFlags) {
  const auto a = report.openLink(element(1), "a", 0);
  const auto b = report.openLink(element(1), "b", 2);
  EXPECT_EQ(b, a + 1);
  report.closeLink(element(2), 1);
  report.closeLink(element(3), 0);
  report.closeLink(element(4), 0);  // nothing open: ignored
  ASSERT_EQ(report.links().size(), 2u);
  EXPECT_EQ(report.links()[0].label, "b");
  EXPECT_EQ(report.links()[0].never, 3);
  EXPECT_EQ(report.links()[0].target, 2);
  EXPECT_EQ(report.links()[1].label, "a");
  EXPECT_EQ(report.links()[1].target, 3);
}

TEST_F(TimingReportTest, LinkIdsCountPerThreadAcrossReports) {
  TimingReport other{constants};
  const auto first = report.openLink(element(1), "", 0);
  const auto second = other.openLink(element(1), "", 0);
  EXPECT_EQ(second, first + 1);

  std::vector<int32_t> fresh;
  std::thread([&] {
    TimingReport onThread{constants};
    fresh.push_back(onThread.openLink(element(1), "", 0));
    fresh.push_back(onThread.openLink(element(1), "", 0));
  }).join();
  EXPECT_EQ(fresh, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(report.openLink(element(1), "", 0), second + 1);
}

TEST_F(TimingReportTest, SetLinkLabelTouchesOnlyClosedLinksWithThatId) {
  const auto closed = report.openLink(element(1), "old", 0);
  report.closeLink(element(2), 0);
  report.openLink(element(2), "open", 0);
  report.setLinkLabel(closed, "new");
  report.setLinkLabel(report.openLinks()[0].id, "changed");
  report.setLinkLabel(-5, "nobody");
  EXPECT_EQ(report.links()[0].label, "new");
  EXPECT_EQ(report.openLinks()[0].label, "open");
}

TEST_F(TimingReportTest, RemoveElementReopensLinksThatEndedThere) {
  graph({3, 4, 5}, {{3, 5}, {4, 5}, {1, 2}});
  report.openLink(element(5), "from 5", 0);
  report.removeElement(5);
  EXPECT_EQ(elementIds(report), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(edges(report.links()), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
  ASSERT_EQ(report.openLinks().size(), 2u);
  EXPECT_EQ(report.openLinks()[0].target, 0);
  report.closeLink(element(6), 0);
  EXPECT_EQ(edges(report.links()), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {3, 6}}));
  EXPECT_EQ(report.links()[1].label, "3>5");
}

TEST_F(TimingReportTest, RemoveElementAboveTheLastIdDoesNothing) {
  graph({1, 2}, {{1, 5}});
  report.openLink(element(5), "", 0);
  report.removeElement(5);
  EXPECT_EQ(edges(report.links()), (std::vector<std::pair<int32_t, int32_t>>{{1, 5}}));
  EXPECT_EQ(report.openLinks().size(), 1u);

  // An id at or below the last that no element has still reopens the links ending at it.
  report.addElement(element(9));
  report.removeElement(5);
  EXPECT_EQ(elementIds(report), (std::vector<int32_t>{1, 2, 9}));
  EXPECT_TRUE(report.links().empty());
  ASSERT_EQ(report.openLinks().size(), 1u) << "the open link from 5 is dropped, the one into 5 reopened";
  EXPECT_EQ(report.openLinks()[0].source, 1);
  TimingReport empty{constants};
  empty.openLink(element(1), "", 0);
  empty.closeLink(element(1), 0);
  empty.removeElement(1);
  EXPECT_EQ(empty.links().size(), 1u) << "an empty element list changes no link";
}

TEST_F(TimingReportTest, RemoveElementsContainingSplicesLinks) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> links;
    std::vector<std::pair<int32_t, int32_t>> after;
  };
  const Case cases[] = {
      {{{1, 2}, {2, 3}}, {{1, 3}}},
      {{{1, 2}, {4, 2}, {2, 3}}, {{1, 3}, {4, 3}}},
      // A link out of the element with nothing coming in stays, and one coming in with
      // nothing going out keeps its target.
      {{{2, 3}, {1, 4}}, {{2, 3}, {1, 4}}},
      {{{1, 2}}, {{1, 2}}},
      // Two ways out: the first takes every incoming link, the second keeps its source.
      {{{1, 2}, {2, 3}, {2, 4}}, {{1, 3}, {2, 4}}},
  };
  for (const Case& c : cases) {
    TimingReport r{constants};
    r.addElement(element(1));
    r.addElement(element(2, "if-args"));
    r.addElement(element(3));
    for (auto [source, target] : c.links) {
      r.openLink(element(source), "", 0);
      r.closeLink(element(target), 0);
    }
    r.removeElementsContaining("-args");
    EXPECT_EQ(edges(r.links()), c.after);
    EXPECT_EQ(elementIds(r), (std::vector<int32_t>{1, 3}));
  }
}

// Splicing one element after the other and one link at a time, as the graph's meaning defines it:
// while anything arrives at the element, its first way out takes every arriving link to its
// own target and goes.
std::vector<std::pair<int32_t, int32_t>> spliceOneByOne(std::vector<std::pair<int32_t, int32_t>> links,
                                                        const std::vector<int32_t>& removed) {
  for (const int32_t id : removed) {
    for (std::size_t i = 0; i < links.size();) {
      if (links[i].first != id) {
        ++i;
        continue;
      }
      const int32_t onward = links[i].second;
      bool redirected = false;
      for (auto& link : links) {
        if (link.second == id) {
          link.second = onward;
          redirected = true;
        }
      }
      if (!redirected) {
        ++i;
        continue;
      }
      links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
    }
  }
  return links;
}

// Graphs with chains of spliced elements, links back to an element itself, several ways out and
// repeated links, all spliced in one call: the same links in the same order as one at a time,
// and later removals still find the links arriving at what is left.
TEST_F(TimingReportTest, RemovingManyElementsAtOnceMatchesSplicingThemOneByOne) {
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % bound);
  };
  for (int round = 0; round < 300; ++round) {
    const int32_t count = 2 + next(9);
    TimingReport r{constants};
    std::vector<int32_t> removed;
    std::vector<int32_t> kept;
    for (int32_t id = 1; id <= count; ++id) {
      const bool args = next(2) == 0;
      r.addElement(element(id, args ? "call-args" : "main"));
      (args ? removed : kept).push_back(id);
    }
    std::vector<std::pair<int32_t, int32_t>> links;
    for (int32_t n = next(3 * static_cast<std::uint32_t>(count)); n >= 0; --n) {
      const int32_t source = 1 + next(static_cast<std::uint32_t>(count));
      const int32_t target = 1 + next(static_cast<std::uint32_t>(count));
      links.emplace_back(source, target);
      r.openLink(element(source), std::to_string(links.size()), 0);
      r.closeLink(element(target), 0);
    }
    r.removeElementsContaining("-args");
    ASSERT_EQ(edges(r.links()), spliceOneByOne(links, removed)) << "round " << round;
    EXPECT_EQ(elementIds(r), kept) << "round " << round;
    // The labels show the links kept their order and their own fields.
    for (std::size_t i = 1; i < r.links().size(); ++i)
      EXPECT_LT(std::stoi(r.links()[i - 1].label), std::stoi(r.links()[i].label)) << "round " << round;
    // The count of links arriving at each element is right: removing one reopens exactly those.
    if (!kept.empty()) {
      const int32_t last = kept.back();
      const auto arriving = std::count_if(r.links().begin(), r.links().end(),
                                          [last](const TimingReport::Link& l) { return l.target == last; });
      const auto openBefore = r.openLinks().size();
      r.removeElement(last);
      EXPECT_EQ(r.openLinks().size() - openBefore, static_cast<std::size_t>(arriving)) << "round " << round;
    }
  }
}

TEST_F(TimingReportTest, SplicedLinkKeepsLabelAndDelayOfTheIncomingLink) {
  graph({1}, {{1, 2}, {2, 3}});
  report.addElement(element(2, "for-args"));
  report.addElement(element(3));
  report.addDelay(1, 2, {4, 0, delayExact});
  report.addDelay(2, 3, {9, 0, delayExact});
  report.removeElementsContaining("-args");
  ASSERT_EQ(report.links().size(), 1u);
  EXPECT_EQ(report.links()[0].label, "1>2");
  EXPECT_EQ(report.links()[0].min, 4);
  EXPECT_EQ(report.links()[0].target, 3);
}

TEST_F(TimingReportTest, EmptyTextRemovesEveryElement) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  report.removeElementsContaining("");
  EXPECT_TRUE(report.elements().empty());
  // 1 leads to 3 after 2 is spliced; 1 then has no incoming link and keeps its one out.
  EXPECT_EQ(edges(report.links()), (std::vector<std::pair<int32_t, int32_t>>{{1, 3}}));
}

TEST_F(TimingReportTest, MergingWidensTheDelay) {
  graph({1, 2}, {{1, 2}});
  EXPECT_TRUE(report.addDelay(1, 2, {4, 4, delayExact}));
  EXPECT_TRUE(report.addDelay(1, 2, {10, 10, delayExact}));
  EXPECT_EQ(link(1, 2).kind, static_cast<uint32_t>(delayRange));
  EXPECT_EQ(link(1, 2).min, 4);
  EXPECT_EQ(link(1, 2).max, 10);
  EXPECT_TRUE(report.addDelay(1, 2, {7, 0, delayAtLeast}));
  EXPECT_EQ(link(1, 2).kind, static_cast<uint32_t>(delayAtLeast));
  EXPECT_EQ(link(1, 2).min, 4);
  EXPECT_EQ(link(1, 2).max, 10);
  EXPECT_EQ(link(1, 2).count, 3);
  // A lower min with the kind kept at least.
  EXPECT_TRUE(report.addDelay(1, 2, {1, 50, delayRange}));
  EXPECT_EQ(link(1, 2).min, 1);
  EXPECT_EQ(link(1, 2).max, 10);
}

TEST_F(TimingReportTest, FifthMergeAsksToStop) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(report.addDelay(1, 2, {5, 0, delayExact})) << "merge " << i + 1;
    EXPECT_TRUE(report.addDelay(2, 3, {5 + i, 0, delayExact})) << "merge " << i + 1;
  }
  EXPECT_FALSE(report.addDelay(1, 2, {5, 0, delayExact}));
  EXPECT_FALSE(report.addDelay(2, 3, {1, 0, delayAbout}));
  EXPECT_EQ(link(1, 2).count, 5);
  EXPECT_EQ(link(1, 2).kind, static_cast<uint32_t>(delayExact));
  EXPECT_EQ(link(2, 3).min, 1);
  EXPECT_EQ(link(2, 3).max, 8);
}

TEST_F(TimingReportTest, DelayWithoutDirectLinkWalksForward) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  report.addDelay(1, 2, {7, 0, delayExact});
  EXPECT_TRUE(report.addDelay(1, 3, {9, 0, delayExact}));
  EXPECT_EQ(link(1, 2).min, 0) << "a link inside the step is cleared";
  EXPECT_EQ(link(1, 2).count, 0);
  EXPECT_EQ(link(2, 3).min, 9);
}

TEST_F(TimingReportTest, ForwardWalkSkipsLinksNeverTaken) {
  report.openLink(element(1), "never", 1);
  report.closeLink(element(3), 0);
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  EXPECT_TRUE(report.addDelay(1, 3, {9, 0, delayExact})) << "the direct link is used even if never taken";
  EXPECT_EQ(report.links()[0].min, 9);

  TimingReport r{constants};
  r.openLink(element(1), "", 1);
  r.closeLink(element(2), 0);
  r.openLink(element(2), "", 0);
  r.closeLink(element(3), 0);
  EXPECT_FALSE(r.addDelay(1, 3, {9, 0, delayExact}));
  EXPECT_EQ(r.links()[0].min, -1);
  EXPECT_EQ(r.links()[1].min, -1);
}

TEST_F(TimingReportTest, FailedForwardWalkMarksItsWayAndTheBackwardWalkFindsTarget) {
  graph({1, 2, 3, 4}, {{1, 4}, {1, 2}, {2, 3}});
  report.addDelay(1, 4, {6, 0, delayExact});
  EXPECT_TRUE(report.addDelay(1, 3, {9, 0, delayExact}));
  // The forward walk went 1 to 4 and ended; that link is now written as never taken.
  EXPECT_EQ(link(1, 4).kind, static_cast<uint32_t>(delayRange));
  EXPECT_EQ(link(1, 4).min, -1);
  EXPECT_EQ(link(1, 4).max, 0);
  EXPECT_EQ(link(1, 2).min, 0);
  EXPECT_EQ(link(2, 3).min, 9);
  EXPECT_EQ(report.toJsonCompact(),
            R"({"elements":[{"id":"1","code":"","lineNr":"1","type":"inst","scope":"main"},)"
            R"({"id":"2","code":"","lineNr":"2","type":"inst","scope":"main"},)"
            R"({"id":"3","code":"","lineNr":"3","type":"inst","scope":"main"},)"
            R"({"id":"4","code":"","lineNr":"4","type":"inst","scope":"main"}],)"
            R"("links":[{"source":"1","target":"4","delay":"-4444 ps..0 ps","label":"1>4","never":"true"},)"
            R"({"source":"1","target":"2","delay":"0 ps","label":"1>2","never":"false"},)"
            R"({"source":"2","target":"3","delay":"40 ns","label":"2>3","never":"false"}]})");
}

TEST_F(TimingReportTest, NoWayToTheTargetAnswersFalse) {
  graph({1, 2, 3}, {{1, 2}, {2, 1}, {3, 1}});
  EXPECT_FALSE(report.addDelay(1, 3, {9, 0, delayExact}));
  // The backward walk cleared the links it passed, after the forward walk had marked 1 to 2.
  EXPECT_EQ(link(1, 2).min, 0);
  EXPECT_EQ(link(1, 2).kind, static_cast<uint32_t>(delayExact));
  EXPECT_EQ(link(2, 1).min, 0);
  EXPECT_EQ(link(3, 1).min, -1);
  EXPECT_FALSE(report.addDelay(5, 6, {1, 0, delayExact}));
}

TEST_F(TimingReportTest, DelaysFollowTheGraphAsItChangesBetweenThem) {
  graph({1, 2, 3}, {{1, 2}});
  EXPECT_FALSE(report.addDelay(1, 3, {9, 0, delayExact})) << "no way to 3 yet";
  report.openLink(element(2), "2>3", 0);
  report.closeLink(element(3), 0);
  EXPECT_TRUE(report.addDelay(1, 3, {9, 0, delayExact})) << "the link closed since is walked";
  EXPECT_EQ(link(2, 3).min, 9);
  report.removeElement(3);
  EXPECT_FALSE(report.addDelay(2, 3, {9, 0, delayExact})) << "the link into the removed element is open again";
}

static_assert(!std::is_constructible_v<TimingReport, DeviceConstants&&>,
              "the report keeps its constants by reference");

TEST_F(TimingReportTest, FormatDelayUsesTheDeviceCycle) {
  EXPECT_EQ(report.formatDelay(2), "8.89 ns");
  const DeviceConstants evrano = getDeviceConstants(2);
  TimingReport other{evrano};
  EXPECT_EQ(other.formatDelay(1), "3.33 ns");
  EXPECT_EQ(other.formatDelay(300), "1e+03 ns");
}

}  // namespace
}  // namespace quvane::kadrel
