#include "quvane/kadrel_backend/asm_list.hpp"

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

}  // namespace
}  // namespace quvane::kadrel
