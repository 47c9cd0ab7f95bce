// What the driver's record cases cannot show: program-tree nodes of removed entries, the
// reporters, cancellation and the retry's fresh registers.
#include <gtest/gtest.h>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/asm_optimizer.hpp"

namespace quvane::kadrel {
namespace {

using Asm = AsmList::Asm;

Asm listed(int32_t opcode, int32_t regD, int32_t regA, std::vector<int32_t> imm = {}, std::string label = {},
        int32_t line = 0) {
  Assembler a(opcode);
  a.regD = regD;
  a.regA = regA;
  a.immediates = std::move(imm);
  a.label = std::move(label);
  return Asm(a, line);
}

struct Messages {
  std::vector<std::pair<std::string, int32_t>> errors, infos;
  AsmOptimizer optimizer(const DeviceConstants& c, uint64_t options) {
    return AsmOptimizer(
        c, options, [this](const std::string& t, int32_t l) { errors.emplace_back(t, l); },
        [this](const std::string& t, int32_t l) { infos.emplace_back(t, l); });
  }
};

class Cancel : public CancelCallback {
 public:
  bool cancel() override { return true; }
};

TEST(AsmOptimizerTest, UnreachablePlaceholdersLeaveTheTree) {
  const DeviceConstants constants = getDeviceConstants(2);
  AsmCommands commands(2, {});
  Asm root = commands.nodeLoad();
  Asm play = commands.nodePlay(nullptr, false, false, false, 0, 0, false, -1, 0, -1, 0);
  Asm after = commands.nodeLoad();
  root.node->next = play.node;
  play.node->parent = root.node;
  play.node->next = after.node;
  after.node->parent = play.node;

  Messages m;
  AsmOptimizer optimizer = m.optimizer(constants, 255);
  const std::vector<Asm> out = optimizer.removeUnreachable(
      {root, listed(opcodes::kJmp, -1, -1, {}, "L"), play, listed(opcodes::kLabel, -1, -1, {}, "L"), after});
  EXPECT_EQ(out[2].assembler.opcode, -1);
  EXPECT_EQ(out[2].node, play.node);  // the entry keeps its node
  EXPECT_EQ(root.node->next, after.node);
  EXPECT_EQ(after.node->parent.lock(), root.node);
  EXPECT_FALSE(play.node->next);
}

TEST(AsmOptimizerTest, LabelPassesKeepEveryNameOfALongList) {
  // Thousands of names, far more than fit the label tables at their first size: per group an
  // unnamed label goes, and the second label of a run goes with its branch renamed to the first.
  const DeviceConstants constants = getDeviceConstants(2);
  constexpr int kGroups = 3000;
  std::vector<Asm> list;
  for (int k = 0; k < kGroups; ++k) {
    const std::string n = std::to_string(k);
    for (const char* prefix : {"a", "b", "u"}) list.push_back(listed(opcodes::kLabel, -1, -1, {}, prefix + n));
    list.push_back(listed(opcodes::kJmp, -1, -1, {}, "a" + n));
    list.push_back(listed(opcodes::kJmp, -1, -1, {}, "b" + n));
  }
  Messages m;
  const std::vector<Asm> out = m.optimizer(constants, optimizer_options::kLabels).optimize(std::move(list));
  ASSERT_EQ(out.size(), static_cast<size_t>(5 * kGroups));
  for (int k = 0; k < kGroups; ++k) {
    const std::string a = "a" + std::to_string(k);
    const auto at = static_cast<size_t>(5 * k);
    SCOPED_TRACE(a);
    EXPECT_EQ(out[at].assembler.opcode, opcodes::kLabel);
    EXPECT_EQ(out[at].assembler.label, a);
    EXPECT_EQ(out[at + 1].assembler.opcode, opcodes::kPlaceholder);
    EXPECT_EQ(out[at + 2].assembler.opcode, opcodes::kPlaceholder);
    EXPECT_EQ(out[at + 3].assembler.label, a);
    EXPECT_EQ(out[at + 4].assembler.label, a);
  }
}

TEST(AsmOptimizerTest, EmptyReporterFailsOnAMessage) {
  const DeviceConstants constants = getDeviceConstants(1);
  AsmOptimizer optimizer(constants, 0, {}, [](const std::string&, int32_t) {});
  EXPECT_NO_THROW(optimizer.optimize({listed(opcodes::kMessage, -1, -1, {}, "ifine")}));
  EXPECT_THROW(optimizer.optimize({listed(opcodes::kMessage, -1, -1, {}, "ebad")}), std::bad_function_call);
}

TEST(AsmOptimizerTest, ExceptionTextFallsBack) {
  EXPECT_STREQ(OptimizeException("", 3).what(), "Optimize Exception");
  EXPECT_STREQ(OptimizeException("x", 3).what(), "x");
  EXPECT_EQ(OptimizeException("x", 3).line(), 3);
}

TEST(AsmOptimizerTest, CancelStopsTheScanAndThePacking) {
  const DeviceConstants constants = getDeviceConstants(1);
  Messages m;
  AsmOptimizer optimizer = m.optimizer(constants, 0x18);
  auto cancel = std::make_shared<Cancel>();
  optimizer.setCancelCallback(cancel);
  // Twenty registers live together would not fit, but a cancelled packing renames nothing.
  std::vector<Asm> list;
  for (int r = 1; r <= 20; ++r) list.push_back(listed(opcodes::kLd, r + 20, -1, {r}));
  for (int r = 1; r <= 20; ++r) list.push_back(listed(opcodes::kSt, -1, r + 20, {r}));
  const std::vector<Asm> out = optimizer.optimize(list);
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(out[i].assembler, list[i].assembler) << i;
  EXPECT_EQ(optimizer.scanRegisters(), 0);  // the walk stops before the first record
}

TEST(AsmOptimizerTest, RetryTakesFreshRegistersAboveTheList) {
  const DeviceConstants constants = getDeviceConstants(1);
  Messages m;
  AsmOptimizer optimizer = m.optimizer(constants, 0);
  Resources::getRegisterCounter() = 3;  // below the list's registers: they are not fresh
  std::vector<Asm> list{listed(opcodes::kAddi, 8, 0, {5}, {}, 1)};
  for (int i = 0; i < 12; ++i) list.push_back(listed(opcodes::kNop, -1, -1));
  list.push_back(listed(opcodes::kSt, -1, 8, {1}, {}, 20));
  optimizer.optimize(list);
  EXPECT_EQ(optimizer.rematerializeConstants(8), 9);
  const std::vector<Asm>& out = optimizer.list();
  ASSERT_EQ(out.size(), list.size() + 1);
  EXPECT_EQ(out[0].assembler.opcode, -1);  // every use was reloaded: the first load goes
  const Asm& reload = out[out.size() - 2];
  EXPECT_EQ(reload.assembler.opcode, opcodes::kAddi);
  EXPECT_EQ(reload.assembler.regD, 9);
  EXPECT_EQ(reload.assembler.immediates, std::vector<int32_t>{5});
  EXPECT_EQ(reload.line, 20);
  EXPECT_FALSE(reload.node);
  EXPECT_NE(reload.id, list[0].id);
  EXPECT_EQ(out.back().assembler.regA, 9);
  EXPECT_EQ(Resources::getRegisterCounter(), 10u);
}

TEST(AsmOptimizerTest, RetryLeavesASecondConstantAtASharedUse) {
  const DeviceConstants constants = getDeviceConstants(1);
  Messages m;
  AsmOptimizer optimizer = m.optimizer(constants, 0);
  Resources::getRegisterCounter() = 100;
  std::vector<Asm> list{listed(opcodes::kAddi, 8, 0, {5}), listed(opcodes::kAddi, 9, 0, {6})};
  for (int i = 0; i < 12; ++i) list.push_back(listed(opcodes::kNop, -1, -1));
  Asm both = listed(opcodes::kWtrig, -1, 8);
  both.assembler.regB = 9;
  list.push_back(both);
  optimizer.optimize(list);
  EXPECT_EQ(optimizer.rematerializeConstants(9), 100);
  const std::vector<Asm>& out = optimizer.list();
  EXPECT_EQ(out[0].assembler.opcode, -1);
  EXPECT_EQ(out[1].assembler.opcode, opcodes::kAddi);  // the second constant keeps its load
  EXPECT_EQ(out.back().assembler.regA, 100);
  EXPECT_EQ(out.back().assembler.regB, 9);
  EXPECT_EQ(out[out.size() - 2].assembler.regD, 100);
}

}  // namespace
}  // namespace quvane::kadrel
