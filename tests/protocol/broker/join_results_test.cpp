// Joining the answers of several data servers: lists in server order, JSON objects member by
// member, and JSON that is no object refused.
#include "quvane/broker/join_results.hpp"

#include <gtest/gtest.h>

#include <kj/vector.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::test {
namespace {

kj::Array<JsonString> answers(const std::vector<const char*>& texts) {
  kj::Vector<JsonString> out;
  for (const char* text : texts) out.add(JsonString(text));
  return out.releaseAsArray();
}

TEST(JoinResults, JsonObjectsMergeMemberByMemberInServerOrder) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{R"({"/a":{"x":1}})", R"({"/b":{"y":"}{"}})"}, R"({"/a":{"x":1},"/b":{"y":"}{"}})"},
      {{"{}", R"({ "/b" : 2 })"}, R"({ "/b" : 2 })"},  // at most one answer with members: unchanged
      {{R"({ "/b" : 2 })", "{}"}, R"({ "/b" : 2 })"},
      {{"", "  ", R"({"/c":[1,2]})"}, R"({"/c":[1,2]})"},
      {{"{}", "{}"}, "{}"},
      {{R"({"/a":1})", R"({"/a":2})", R"({"/b":3})"}, R"({"/a":1,"/a":2,"/b":3})"},  // once per server
  };
  for (const auto& [texts, merged] : cases) {
    EXPECT_EQ(JoinResults{}(answers(texts)).string(), merged);
  }
  EXPECT_EQ(JoinResults{}(answers({})).string(), "{}");
}

TEST(JoinResults, JsonThatIsNoObjectFailsTheMerge) {
  for (const char* bad : {"[1,2]", "{\"/a\":", "12"}) {
    EXPECT_THROW(JoinResults{}(answers({R"({"/a":1})", bad})), QVException) << bad;
  }
}

TEST(JoinResults, AnswersNestedBeyondSixteenLevelsAreRefused) {
  const auto nested = [](std::size_t levels) {
    return R"({"/a":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const std::string sixteen = nested(16);
  EXPECT_EQ(JoinResults{}(answers({sixteen.c_str()})).string(), sixteen);
  for (const std::size_t levels : {std::size_t{17}, std::size_t{100000}}) {
    const std::string deep = nested(levels);
    try {
      JoinResults{}(answers({"{}", deep.c_str()}));
      ADD_FAILURE() << "no error";
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()), "A data server's JSON listing nests more than 16 levels deep.");
    }
  }
}

TEST(JoinResults, ListsConcatenateInServerOrder) {
  kj::Vector<std::vector<std::string>> lists;
  lists.add(std::vector<std::string>{"/b", "/a"});
  lists.add(std::vector<std::string>{});
  lists.add(std::vector<std::string>{"/a"});
  EXPECT_EQ(JoinResults{}(lists.releaseAsArray()), (std::vector<std::string>{"/b", "/a", "/a"}));
}

}  // namespace
}  // namespace quvane::test
