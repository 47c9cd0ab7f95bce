#include "quvane/kadrel_backend/asm_list.hpp"

#include "quvane/kadrel_backend/eval_results.hpp"

#include "quvane/kadrel_front/node.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quvane::kadrel {

namespace {

TEST(AsmList, DefaultEntryIsAPlaceholderWithAFreshId) {
  const AsmList::Asm first;
  const AsmList::Asm second;
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_EQ(first.assembler, Assembler());
  EXPECT_EQ(first.assembler.opcode, -1);
  EXPECT_EQ(first.node, nullptr);
  EXPECT_FALSE(first.fixed);
  EXPECT_EQ(first.elementId, -1);
}

TEST(AsmList, CopiesKeepIdAndShareTheNode) {
  AsmList::Asm entry(Assembler(opcodes::kNop), 12, true);
  entry.node = std::make_shared<Node>();
  const AsmList::Asm copy = entry;
  EXPECT_EQ(copy.id, entry.id);
  EXPECT_EQ(copy.node, entry.node);
  EXPECT_EQ(copy.line, 12);
  EXPECT_TRUE(copy.fixed);
  AsmList list;
  for (int i = 0; i < 100; ++i) list.push_back(entry);  // reallocation moves, keeps ids
  for (const auto& e : list) EXPECT_EQ(e.id, entry.id);
  EXPECT_EQ(entry.node.use_count(), 102);
}

TEST(AsmList, IdsIncreaseInConstructionOrderPerThread) {
  const int32_t a = AsmList::Asm().id;
  const int32_t b = AsmList::Asm(Assembler(opcodes::kEnd), 1).id;
  EXPECT_EQ(b, a + 1);
  int32_t otherFirst = -2;
  std::thread other([&] {
    otherFirst = AsmList::Asm().id;
    AsmList::Asm();
  });
  other.join();
  EXPECT_EQ(otherFirst, 0) << "a new thread starts its own count";
  EXPECT_EQ(AsmList::Asm().id, b + 1) << "another thread's entries take none of ours";
}

TEST(AsmList, AppendKeepsOrder) {
  AsmList list;
  std::vector<AsmList::Asm> built{AsmList::Asm(Assembler(opcodes::kNop), 1),
                                  AsmList::Asm(Assembler(opcodes::kEnd), 2)};
  list.append(built);
  list.append(built);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].id, built[0].id);
  EXPECT_EQ(list[3].assembler.opcode, opcodes::kEnd);
}

// Code taken from another result follows the code already held, whichever block ends up holding
// both: a long list with room keeps its own block and takes the few entries in front.
TEST(EvalResultsTakeCode, AppendsInOrderAndKeepsALongListsBlockWhenItHasRoom) {
  struct Case {
    const char* name;
    std::size_t held;
    std::size_t taken;
    std::size_t room;
    bool keepsTakenBlock;
  };
  const Case cases[] = {
      {"nothing held", 0, 5, 0, true},
      {"nothing taken", 3, 0, 0, false},
      {"short list taken", 5, 2, 10, false},
      {"long list without room", 2, 6, 1, false},
      {"long list with room", 2, 6, 2, true},
  };
  for (const Case& c : cases) {
    EvalResults result;
    std::vector<AsmList::Asm> other;
    std::vector<int32_t> expected;
    for (std::size_t i = 0; i < c.held; ++i) result.asmList.emplace_back(Assembler(opcodes::kNop), 1);
    other.reserve(c.taken + c.room);
    for (std::size_t i = 0; i < c.taken; ++i) other.emplace_back(Assembler(opcodes::kEnd), 2);
    for (const auto& e : result.asmList) expected.push_back(e.id);
    for (const auto& e : other) expected.push_back(e.id);
    const AsmList::Asm* takenBlock = other.data();

    result.takeCode(other);

    std::vector<int32_t> ids;
    for (const auto& e : result.asmList) ids.push_back(e.id);
    EXPECT_EQ(ids, expected) << c.name;
    EXPECT_TRUE(other.empty()) << c.name;
    if (c.taken > 0) {
      EXPECT_EQ(result.asmList.data() == takenBlock, c.keepsTakenBlock) << c.name;
    }
    for (std::size_t i = 0; i < result.asmList.size(); ++i)
      EXPECT_EQ(result.asmList[i].line, i < c.held ? 1 : 2) << c.name << " entry " << i;
  }
}

}  // namespace
}  // namespace quvane::kadrel
