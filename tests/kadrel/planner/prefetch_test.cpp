#include "quvane/kadrel_planner/prefetch.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_planner/prefetch_load_planner.hpp"
#include "quvane/kadrel_waves/cache_memory.hpp"
#include "quvane/kadrel_waves/waveform.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {
namespace {

std::shared_ptr<Node> node(std::int32_t type, std::int32_t asmId) {
  auto n = std::make_shared<Node>();
  n->type = type;
  n->asmId = asmId;
  return n;
}

std::shared_ptr<Node> play(std::int32_t asmId, const std::shared_ptr<Waveform>& wave) {
  auto n = node(Node::PLAY, asmId);
  n->wave = wave;
  wave->markedForLoad = true;  // as the play placeholder's builder does
  return n;
}

class PrefetchTest : public ::testing::Test {
 protected:
  std::shared_ptr<Waveform> wave(const std::string& name, std::uint64_t length, std::uint16_t channels = 1) {
    auto w = std::make_shared<Waveform>(name, Waveform::originProgram, constants);
    w->signal = Signal(std::vector<double>(length * channels, 0.5), channels);
    w->signal.markers.assign(length * channels, 3);
    return w;
  }

  Prefetch makePrefetch() { return Prefetch(config, constants, nullptr, nullptr, nullptr); }

  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(EVRANO);
};

TEST(NodeInsertBefore, TakesTheNodesPlaceInWhicheverLinkOfItsOwnerHeldIt) {
  struct Case {
    std::int32_t ownerType;
    void (*attach)(Node& owner, const std::shared_ptr<Node>& child);
    std::shared_ptr<Node> (*held)(const Node& owner);
  };
  const Case cases[] = {
      {Node::SETVAR, [](Node& o, const std::shared_ptr<Node>& c) { o.next = c; },
       [](const Node& o) { return o.next; }},
      {Node::LOOP, [](Node& o, const std::shared_ptr<Node>& c) { o.body = c; },
       [](const Node& o) { return o.body; }},
      {Node::BRANCH,
       [](Node& o, const std::shared_ptr<Node>& c) { o.children = {node(Node::RATE, 8), c, node(Node::RATE, 9)}; },
       [](const Node& o) { return *std::next(o.children.begin()); }},
  };
  for (const Case& c : cases) {
    auto owner = node(c.ownerType, 1);
    auto target = node(Node::PLAY, 2);
    c.attach(*owner, target);
    target->parent = owner;
    auto inserted = node(Node::LOAD, 3);
    Node::insertBefore(*target, inserted);
    EXPECT_EQ(c.held(*owner), inserted) << c.ownerType;
    EXPECT_EQ(inserted->parent.lock(), owner);
    EXPECT_EQ(inserted->next, target);
    EXPECT_EQ(target->parent.lock(), inserted);
  }
}

TEST(NodeInsertBefore, NeedsANodeHeldByASharedPointer) {
  Node loose;
  EXPECT_THROW(Node::insertBefore(loose, node(Node::LOAD, 1)), std::bad_weak_ptr);
}

TEST_F(PrefetchTest, ConstructionMakesOneListPerChannelGroup) {
  for (std::uint64_t groups : {0u, 1u, 3u}) {
    config.coreCount = groups;
    Prefetch prefetch = makePrefetch();
    EXPECT_EQ(prefetch.waveformLists.size(), groups);
    EXPECT_THROW(prefetch.getWaveformList(groups), std::out_of_range);
    EXPECT_EQ(prefetch.maxBranchWidth, 1);
    EXPECT_EQ(prefetch.firstPlayConfig, PlayConfig{});
  }
  config.coreCount = ~std::uint64_t{0};
  EXPECT_THROW(makePrefetch(), std::length_error);
}

TEST_F(PrefetchTest, BuildTreePutsARootLoadOnTheEntryAndLinksParents) {
  Prefetch prefetch = makePrefetch();
  auto branch = node(Node::BRANCH, 1);
  auto arm = node(Node::SETVAR, 2);
  branch->children = {nullptr, arm};
  auto loop = node(Node::LOOP, 3);
  auto body = node(Node::RATE, 4);
  loop->body = body;
  branch->next = loop;
  AsmList::Asm entry;
  entry.id = 42;
  entry.node = node(Node::LOAD, 42);

  prefetch.buildTree(branch, entry);
  ASSERT_TRUE(prefetch.root);
  EXPECT_EQ(entry.node, prefetch.root);
  EXPECT_EQ(prefetch.root->asmId, 42);
  EXPECT_EQ(prefetch.root->type, Node::LOAD);
  EXPECT_EQ(prefetch.root->next, branch);
  EXPECT_EQ(static_cast<std::uint32_t>(prefetch.root->cacheFree), prefetch.cache->getSize());
  EXPECT_EQ(prefetch.cache->getSize(), constants.waveformMemorySize);
  EXPECT_EQ(branch->parent.lock(), prefetch.root);
  EXPECT_EQ(arm->parent.lock(), branch);
  EXPECT_EQ(loop->parent.lock(), branch);
  EXPECT_EQ(body->parent.lock(), loop);
}

TEST_F(PrefetchTest, SetVarsOfLongChainsAreCopiedToTheHeadOfEveryLoopAroundThem) {
  // An outer loop whose body is a chain of set-vars ending in an inner loop of set-vars; chains
  // this long outgrow the first size of the planner's table of chain owners.
  constexpr int kOuter = 200;
  constexpr int kInner = 100;
  const auto chain = [](const std::shared_ptr<Node>& owner, int first, int count) {
    std::shared_ptr<Node> head = node(Node::SETVAR, first);
    head->parent = owner;
    std::shared_ptr<Node> last = head;
    for (int i = 1; i < count; ++i) {
      auto n = node(Node::SETVAR, first + i);
      n->parent = last;
      last->next = n;
      last = n;
    }
    return std::make_pair(head, last);
  };
  auto root = node(Node::LOAD, 1);
  auto outer = node(Node::LOOP, 2);
  root->next = outer;
  outer->parent = root;
  const auto [outerHead, outerLast] = chain(outer, 1000, kOuter);
  outer->body = outerHead;
  auto inner = node(Node::LOOP, 3);
  outerLast->next = inner;
  inner->parent = outerLast;
  inner->body = chain(inner, 2000, kInner).first;

  Prefetch prefetch = makePrefetch();
  prefetch.resolveLoads(root);
  const auto ids = [](std::shared_ptr<Node> n) {
    std::vector<std::int32_t> out;
    for (; n; n = n->next) out.push_back(n->asmId);
    return out;
  };
  // Copies go in front of the body one by one, so the last copied heads it.
  std::vector<std::int32_t> innerExpected;
  for (int i = kInner - 1; i >= 0; --i) innerExpected.push_back(2000 + i);
  for (int i = 0; i < kInner; ++i) innerExpected.push_back(2000 + i);
  EXPECT_EQ(ids(inner->body), innerExpected);
  std::vector<std::int32_t> outerExpected;
  for (int i = kInner - 1; i >= 0; --i) outerExpected.push_back(2000 + i);
  for (int i = kOuter - 1; i >= 0; --i) outerExpected.push_back(1000 + i);
  for (int i = 0; i < kOuter; ++i) outerExpected.push_back(1000 + i);
  outerExpected.push_back(3);
  EXPECT_EQ(ids(outer->body), outerExpected);
  EXPECT_EQ(ids(root), (std::vector<std::int32_t>{1, 2})) << "the root's chain owns no loop body";
}

TEST_F(PrefetchTest, DumpWritesNothingWithoutATreeAndLeavesTheStreamDecimal) {
  Prefetch prefetch = makePrefetch();
  std::ostringstream out;
  prefetch.printTree(out, nullptr, 0);
  EXPECT_EQ(out.str(), "");

  AsmList::Asm entry;
  entry.id = 26;
  auto rate = node(Node::RATE, 1);
  rate->rate = 31;
  rate->playConfig.playMask = 0x3fff;
  prefetch.buildTree(rate, entry);
  prefetch.printTree(out, nullptr, 0);
  prefetch.printTree(out, rate, 3);
  out << 255;
  EXPECT_EQ(out.str(), "[       0]load asmID 1a\n[    3fff]rate 1f\n[    3fff]   rate 1f\n255");
}

TEST_F(PrefetchTest, MemoryBalanceCountsLoadsAgainstReleasingPlays) {
  auto w = wave("w", 100);  // 112 samples aligned, 224 bytes
  ASSERT_EQ(Prefetch::waveformBytes(*w), 224u);
  auto load = node(Node::LOAD, 1);
  load->wave = w;
  auto kept = play(2, w);
  kept->planState = 0;
  auto released = play(3, w);
  released->argValue = 10;  // ten samples per channel played
  auto split = node(Node::LOAD, 4);
  split->wave = w;
  split->partCount = 3;
  load->next = kept;
  kept->next = released;
  auto branch = node(Node::BRANCH, 5);
  released->next = branch;
  branch->children = {nullptr, split};
  EXPECT_EQ(Prefetch::memoryBalance(*load), 224u - 10u + 224u / 3u);
  EXPECT_EQ(Prefetch::memoryBalance(*released), 0u - 10u + 224u / 3u);
}

TEST_F(PrefetchTest, LengtheningPadsSamplesAndMarkersWithZeros) {
  Prefetch prefetch = makePrefetch();
  auto w = wave("w", 100, 2);
  w->minLength = 32;
  auto p = play(1, w);
  AsmList::Asm entry;
  prefetch.buildTree(p, entry);
  prefetch.simplifyTree();
  ASSERT_EQ(w->signal.length, 112u);
  ASSERT_EQ(w->signal.samples.size(), 224u);
  ASSERT_EQ(w->signal.markers.size(), 224u);
  EXPECT_EQ(w->signal.samples[199], 0.5);
  EXPECT_EQ(w->signal.samples[200], 0.0);
  EXPECT_EQ(w->signal.markers[199], 3);
  EXPECT_EQ(w->signal.markers[200], 0);
  EXPECT_EQ(p->partCount, 1);
  EXPECT_EQ(p->registers[0], -1);  // no split, no streamed-block register
}

TEST_F(PrefetchTest, WaveformsOfAGroupIndexPastTheListsAreNotListed) {
  config.coreCount = 1;
  config.coreIndex = 4;
  Prefetch prefetch = makePrefetch();
  auto w = wave("w", 16);
  AsmList::Asm entry;
  prefetch.buildTree(play(1, w), entry);
  prefetch.simplifyTree();
  EXPECT_TRUE(prefetch.getWaveformList(0).empty());
  EXPECT_TRUE(w->viaCache);
}

TEST_F(PrefetchTest, FindPlayOfStopsAtAnEmptyArmAndAtTheUnlockOfItsWaveform) {
  auto w = wave("w", 16);
  auto other = wave("o", 16);
  auto branch = node(Node::BRANCH, 1);
  auto target = play(3, w);
  branch->children = {play(2, other), target};
  EXPECT_EQ(findPlayOf(branch, w.get()), target);
  branch->children.push_back(nullptr);  // walked first: the search ends there
  EXPECT_EQ(findPlayOf(branch, w.get()), nullptr);

  auto unlock = node(Node::UNLOCK, 4);
  unlock->wave = w;
  unlock->next = play(5, w);
  EXPECT_EQ(findPlayOf(unlock, w.get()), nullptr);
  unlock->wave = other;
  EXPECT_EQ(findPlayOf(unlock, w.get()), unlock->next);
}

class PrefetchLoadPlannerTest : public ::testing::Test {
 protected:
  PrefetchLoadPlannerTest()
      : constants(getDeviceConstants(config.deviceType)),
        wavetable(std::make_shared<Wavetable>(constants, 0, 0, std::string())),
        compiler(config, constants, wavetable) {}

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable;
  Compiler compiler;
};

TEST_F(PrefetchLoadPlannerTest, HandsTheGroupsListToTheWavetableForIndicesAndMemory) {
  auto first = wavetable->newWaveformFromSignal(Signal(std::vector<double>(40, 0.25), 1), "ones", {});
  auto second = wavetable->newWaveformFromSignal(Signal(std::vector<double>(16, 0.5), 1), "halves", {});
  auto unused = wavetable->newWaveformFromSignal(Signal(std::vector<double>(16, 0.5), 1), "unused", {});
  std::unique_ptr<LoadPlanner> planner = makePrefetchLoadPlanner(compiler, nullptr);
  auto p1 = play(1, second);
  p1->next = play(2, first);
  AsmList::Asm entry;
  planner->buildTree(p1, entry);
  planner->simplifyTree();
  planner->planWaveformMemory(0);

  std::vector<std::string> listed;
  wavetable->forEachWaveform([&](const WaveformPtr& w) { listed.push_back(w->name); }, Wavetable::orderList);
  EXPECT_EQ(listed, (std::vector<std::string>{second->name, first->name}));
  EXPECT_EQ(second->index, 0);
  EXPECT_EQ(first->index, 1);
  EXPECT_EQ(unused->index, -1);
  EXPECT_EQ(first->signal.length % constants.waveformGranularity, 0u);

  planner->plan();
  std::vector<AsmList::Asm> list(3);
  list[0] = entry;
  list[1].id = 1;
  list[2].id = 2;
  const auto emitted = planner->emitInstructions(list);
  // The placeholders stay, in order, with the load and play sequences in front of them.
  std::vector<std::int32_t> placeholders;
  for (const auto& e : emitted)
    if (e.assembler.opcode == opcodes::kPlaceholder) placeholders.push_back(e.id);
  EXPECT_EQ(placeholders, (std::vector<std::int32_t>{entry.id, 1, 2}));
  EXPECT_GT(emitted.size(), list.size());
}

TEST_F(PrefetchLoadPlannerTest, FifoPlayModeFlagsWaveformsAfterTheAllocationSizes) {
  config.fifoPlay = true;
  auto w = wavetable->newWaveformFromSignal(Signal(std::vector<double>(4096, 0.25), 1), "big", {});
  auto planner = std::make_unique<PrefetchLoadPlanner>(compiler, nullptr);
  AsmList::Asm entry;
  planner->buildTree(play(1, w), entry);
  planner->simplifyTree();
  planner->planWaveformMemory(0);
  EXPECT_GT(w->allocationSize, 0u);
  EXPECT_TRUE(w->fixedAllocation);  // the first play always gets a fixed place
}

TEST(PlayConfigurationWord, PacksEachFieldIntoItsBits) {
  struct Case {
    const char* what;
    PlayConfig record;
    std::int32_t fallback;
    std::uint32_t word;
  };
  PlayConfig base;
  base.channelMask = 2;
  base.rate = -1;
  base.playMask = 3;
  auto with = [&](auto change) {
    PlayConfig r = base;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"no rate and none in force", base, -1, 0x4000C2},
      {"rate from the fallback", base, 5, 0xD6},
      {"own rate wins", with([](PlayConfig& r) { r.rate = 2; }), 5, 0xCA},
      {"fixed output", with([](PlayConfig& r) { r.hold = true; r.rate = 0; }), -1, 0x809F01},
      {"no waveform keeps the output field", with([](PlayConfig& r) { r.noWave = true; r.rate = 0; }), -1, 0x8000C1},
      {"mask repeated", with([](PlayConfig& r) { r.copyChannels = true; r.rate = 0; }), -1, 0x2000C2},
      {"markers, mode, precompensation low bits only",
       with([](PlayConfig& r) { r.markerBits = 0x1F; r.playMode = 7; r.precompFlags = 5; r.rate = 0; }), -1,
       0x7F0000C2},
      {"output field cut to 14 bits", with([](PlayConfig& r) { r.playMask = -1; r.rate = 0; }), -1, 0xFFFC2},
  };
  for (const Case& c : cases) EXPECT_EQ(Prefetch::configurationWord(c.record, c.fallback), c.word) << c.what;
}

TEST(PlayConfigurationEquality, IgnoresTheInstructionChoiceAndFixedOutputWithoutRate) {
  PlayConfig a;
  a.rate = 0;
  PlayConfig b = a;
  b.option = true;
  EXPECT_TRUE(Prefetch::sameConfig(a, b));
  b.hold = true;
  EXPECT_TRUE(Prefetch::sameConfig(a, b));
  a.rate = b.rate = 3;
  EXPECT_FALSE(Prefetch::sameConfig(a, b));
  b.hold = false;
  b.markerBits = 1;
  EXPECT_FALSE(Prefetch::sameConfig(a, b));
}

TEST_F(PrefetchTest, SummariesOfTheEmittedRecords) {
  Prefetch prefetch = makePrefetch();
  EXPECT_EQ(prefetch.combinedMask(), 0);
  EXPECT_FALSE(prefetch.anyEntryFlagged());
  PlayConfig first;
  first.playMask = -4;  // complement 3
  PlayConfig second;
  second.playMask = -1 ^ 0x30;
  second.copyChannels = true;
  prefetch.emittedPlayConfigs = {first, second};
  EXPECT_EQ(prefetch.combinedMask(), 0x33);
  EXPECT_TRUE(prefetch.anyEntryFlagged());
}

class CancelAfter : public CancelCallback {
 public:
  explicit CancelAfter(int polls) : left_(polls) {}
  bool cancel() override { return --left_ < 0; }
  int polls() const { return left_; }

 private:
  int left_;
};

TEST_F(PrefetchTest, ACancelledEmissionThrowsInsteadOfReturningAShortList) {
  auto commands = std::make_shared<AsmCommands>(constants.deviceType, nullptr);
  for (const int polls : {0, 1, 2}) {
    Prefetch prefetch(config, constants, commands, nullptr, [](const std::string&) {});
    auto w = wave("w" + std::to_string(polls), 64);
    std::vector<AsmList::Asm> list(4);
    auto p1 = play(list[1].id, w);
    auto p2 = play(list[2].id, w);
    auto p3 = play(list[3].id, w);
    p1->playConfig.rate = p2->playConfig.rate = p3->playConfig.rate = -1;
    p1->next = p2;
    p2->next = p3;
    prefetch.buildTree(p1, list[0]);
    prefetch.simplifyTree();
    w->viaCache = true;
    prefetch.plan();
    auto cancel = std::make_shared<CancelAfter>(polls);
    prefetch.setCancelCallback(cancel);
    EXPECT_THROW(prefetch.emitInstructions(list), QVInterruptException) << polls;
    EXPECT_EQ(cancel->polls(), -1) << "stopped at the first cancel answer";
  }
  // Without a cancel answer every play is emitted.
  Prefetch prefetch(config, constants, commands, nullptr, [](const std::string&) {});
  auto w = wave("whole", 64);
  std::vector<AsmList::Asm> list(2);
  prefetch.buildTree(play(list[1].id, w), list[0]);
  prefetch.simplifyTree();
  prefetch.plan();
  prefetch.setCancelCallback(std::make_shared<CancelAfter>(100));
  const auto emitted = prefetch.emitInstructions(list);
  EXPECT_GT(emitted.size(), list.size());
}

// The placeholders are found by their ids, which are dense when the compiler numbers them but may
// be anything in a list put together otherwise; a copy of an entry keeps its id, and the records
// go in front of the first entry with it.
TEST_F(PrefetchTest, RecordsGoInFrontOfTheirPlaceholderHoweverItsIdIsChosen) {
  struct Case {
    const char* name;
    std::int32_t rootId;
    std::int32_t playId;
    bool copied;
  };
  const Case cases[] = {
      {"dense", -1, -1, false},
      {"spread wide", 3, 2'000'000'000, false},
      {"negative", -2'000'000'000, 7, false},
      {"copied entry", -1, -1, true},
  };
  auto commands = std::make_shared<AsmCommands>(constants.deviceType, nullptr);
  std::vector<std::int32_t> reference;
  for (const Case& c : cases) {
    Prefetch prefetch(config, constants, commands, nullptr, [](const std::string&) {});
    std::vector<AsmList::Asm> list(2);
    if (c.rootId != -1) list[0].id = c.rootId;
    if (c.playId != -1) list[1].id = c.playId;
    if (c.copied) list.push_back(list[1]);
    prefetch.buildTree(play(list[1].id, wave(std::string("w ") + c.name, 64)), list[0]);
    prefetch.simplifyTree();
    prefetch.plan();
    const auto emitted = prefetch.emitInstructions(list);
    std::vector<std::int32_t> opcodes;
    for (const auto& e : emitted) opcodes.push_back(e.assembler.opcode);
    ASSERT_FALSE(opcodes.empty()) << c.name;
    // The play's records end right in front of its placeholder, the list's second entry.
    const auto placeholder = std::find_if(emitted.begin() + 1, emitted.end(), [&](const AsmList::Asm& e) {
      return e.id == list[1].id;
    });
    ASSERT_NE(placeholder, emitted.end()) << c.name;
    EXPECT_NE((placeholder - 1)->assembler.opcode, opcodes::kPlaceholder) << c.name;
    if (c.copied) {
      // The copy stays behind, with nothing in front of it.
      EXPECT_EQ(emitted.back().id, list[1].id) << c.name;
      EXPECT_EQ((emitted.end() - 2)->id, list[1].id) << c.name;
      opcodes.pop_back();
    }
    if (reference.empty()) reference = opcodes;
    EXPECT_EQ(opcodes, reference) << c.name;
  }
}

// A list with room for the emitted records takes them within its own block; without room they
// go to a new one. Both give the same entries in the same order.
TEST_F(PrefetchTest, EmissionWithinTheListsBlockMatchesEmissionIntoANewOne) {
  auto commands = std::make_shared<AsmCommands>(constants.deviceType, nullptr);
  const auto emit = [&](std::size_t room, bool& keptBlock) {
    Prefetch prefetch(config, constants, commands, nullptr, [](const std::string&) {});
    std::vector<AsmList::Asm> list(5);
    list.reserve(list.size() + room);
    list[4] = AsmList::Asm(Assembler(opcodes::kEnd), 9);
    auto first = play(list[1].id, wave("first " + std::to_string(room), 64));
    auto second = play(list[3].id, wave("second " + std::to_string(room), 128, 2));
    first->playConfig.rate = second->playConfig.rate = -1;
    first->next = second;
    prefetch.buildTree(first, list[0]);
    prefetch.simplifyTree();
    prefetch.plan();
    std::vector<std::int32_t> ownIds;
    for (const auto& e : list) ownIds.push_back(e.id);
    const AsmList::Asm* block = list.data();
    const auto emitted = prefetch.emitInstructions(std::move(list));
    keptBlock = emitted.data() == block;
    // Each entry as opcode and registers, the list's own entries marked by their place among them.
    // Fresh registers are numbered by first use: each emission draws its own from the counter.
    std::map<std::int32_t, std::int32_t> registers;
    const auto reg = [&registers](std::int32_t r) {
      return r <= 0 ? r : registers.emplace(r, static_cast<std::int32_t>(registers.size()) + 1).first->second;
    };
    std::vector<std::vector<std::int32_t>> shape;
    for (const auto& e : emitted) {
      const auto own = std::find(ownIds.begin(), ownIds.end(), e.id);
      shape.push_back({e.assembler.opcode, reg(e.assembler.regA), reg(e.assembler.regB), reg(e.assembler.regD),
                       e.line, static_cast<std::int32_t>(own - ownIds.begin())});
      shape.back().insert(shape.back().end(), e.assembler.immediates.begin(), e.assembler.immediates.end());
    }
    return shape;
  };
  bool keptWithoutRoom = true;
  bool keptWithRoom = false;
  const auto intoNew = emit(0, keptWithoutRoom);
  const auto inPlace = emit(64, keptWithRoom);
  EXPECT_FALSE(keptWithoutRoom);
  EXPECT_TRUE(keptWithRoom);
  ASSERT_GT(intoNew.size(), 5u);
  EXPECT_EQ(inPlace, intoNew);
  EXPECT_EQ(intoNew.back()[5], 4) << "the list's last entry stays last";
}

TEST_F(PrefetchTest, APlaceholderMissingFromTheListIsAnError) {
  auto commands = std::make_shared<AsmCommands>(constants.deviceType, nullptr);
  Prefetch prefetch(config, constants, commands, nullptr, [](const std::string&) {});
  std::vector<AsmList::Asm> list(2);
  auto w = wave("w", 64);
  prefetch.buildTree(play(list[1].id, w), list[0]);
  prefetch.simplifyTree();
  prefetch.plan();
  list.pop_back();
  try {
    prefetch.emitInstructions(list);
    FAIL() << "no error";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_STREQ(e.what(), "invalid identifier while placing the fetch and play commands");
  }
}

}  // namespace
}  // namespace quvane::kadrel
