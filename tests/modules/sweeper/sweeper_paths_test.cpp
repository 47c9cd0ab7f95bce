// The sweepers' path patterns and path functions, and the multiband node paths.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quvane/foundation/node_path.hpp"
#include "quvane/module_sweeper/fenvik_paths.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

TEST(SweeperPaths, RelativeNodePath) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/dev1234/oscs/0/freq/", "oscs/0/freq"}, {"/DEV1234/oscs/0/freq", "oscs/0/freq"},
      {"/oscs/0/freq", "oscs/0/freq"},          {"oscs/0/freq", "oscs/0/freq"},
      {"/qv/about/revision", "about/revision"}, {"/", ""},
      {"", ""},                                 {"demods/0/sample", "demods/0/sample"},
      {"/dev1234/", "dev1234"},                 {"//x", "/x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(relativeNodePath(in), out) << in;
}

struct PatternCase {
  const CompiledRegex& regex;
  std::string text;
  bool whole;
};

TEST(SweeperPaths, PatternsMatchAsWholeIgnoringCase) {
  const std::vector<PatternCase> cases{
      {gridNodeCharactersRegex(), "OSCS/0/FREQ", true},
      {gridNodeCharactersRegex(), "oscs/*/freq", false},
      {gridNodeCharactersRegex(), "demods/0/phase_shift", false},
      {gridNodeCharactersRegex(), "sigouts/0/amplitudes/0.5", false},
      {oscFrequencyGridNodeRegex(), "oscs/3/freq", true},
      {oscFrequencyGridNodeRegex(), "OSCS/3/FREQ", true},
      {oscFrequencyGridNodeRegex(), "oscs/12/freq", false},
      {oscFrequencyGridNodeRegex(), "oscs/3/freqs", false},
      {awgTriggerGridNodeRegex(), "awgs/0/sweep/awgtrigs/3", true},
      {awgTriggerGridNodeRegex(), "awgs/0/sweep/awgtrigs/4", false},
      {oscFrequencyNodeRegex(), "/dev77/oscs/10/freq", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.regex.matchesWhole(c.text), c.whole) << c.regex.str() << " on " << c.text;

  RegexCaptures captures;
  ASSERT_TRUE(oscFrequencyNodeRegex().matchesWhole("/dev77/oscs/10/freq", captures));
  EXPECT_EQ(captures[2].text, "dev77");
  EXPECT_EQ(captures[3].text, "10");
  ASSERT_TRUE(awgTriggerGridNodeRegex().matchesWhole("awgs/1/sweep/awgtrigs/2", captures));
  EXPECT_EQ(captures[1].text, "2");
}

TEST(SweeperPaths, DemodIndexFromPath) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases{
      {"/dev1234/demods/3/sample", 3},
      {"/DEV1234/DEMODS/3/SAMPLE", 3},
      {"/dev1234/demods/3/sample/x", std::nullopt},
      {"/dev1234/demods/12/sample", std::nullopt},
      {"/dev1234/imps/3/sample", std::nullopt},
  };
  for (const auto& [path, index] : cases) EXPECT_EQ(demodIndexFromPath(NodePath(path)), index) << path;
}

TEST(FenvikPaths, BuildersAndParsers) {
  EXPECT_EQ(detail::oscFrequencyPath("3"), "oscs/3/freq");
  EXPECT_EQ(detail::synthesizerCenterFrequencyPath("1"), "synthesizers/1/centerfreq");
  EXPECT_EQ(detail::rfPathNodePath(detail::RfSignal::output, "1"), "sigouts/1/rfpath");
  EXPECT_EQ(detail::rfPathNodePath(detail::RfSignal::input, "0"), "sigins/0/rfpath");
  EXPECT_EQ(test::messageOf([] { detail::rfPathNodePath(static_cast<detail::RfSignal>(2), "1"); }),
            "Unknown RF mode signal.");

  using Parser = std::optional<uint32_t> (*)(const std::string&);
  const std::vector<std::tuple<Parser, std::string, std::optional<uint32_t>>> cases{
      {detail::parseOscFrequencyPath, "OSCS/3/FREQ", 3},
      {detail::parseOscFrequencyPath, "oscs/3/freq", 3},
      {detail::parseOscFrequencyPath, "/dev12000/oscs/3/freq", std::nullopt},
      {detail::parseOscFrequencyPath, "oscs/12/freq", std::nullopt},
      {detail::parseSynthesizerCenterFrequencyPath, "synthesizers/0/centerfreq", 0},
      {detail::parseSynthesizerCenterFrequencyPath, "Synthesizers/0/centerfreq", std::nullopt},
      {detail::parseRfPathNodePath, "sigouts/1/rfpath", 1},
      {detail::parseRfPathNodePath, "sigins/7/rfpath", 7},
      {detail::parseRfPathNodePath, "SIGINS/7/rfpath", std::nullopt},
      {detail::parseRfPathNodePath, "sigins/7/rfpath/", std::nullopt},
  };
  for (const auto& [parse, path, index] : cases) EXPECT_EQ(parse(path), index) << path;
}

}  // namespace
}  // namespace quvane
