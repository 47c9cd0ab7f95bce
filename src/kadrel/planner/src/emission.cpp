// The last planner step: the real load, prefetch, play and configuration sequences, each put
// directly in front of the placeholder entry of its tree node, so the list keeps program order.
#include <algorithm>
#include <unordered_map>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_planner/prefetch.hpp"
#include "quvane/kadrel_waves/cache_memory.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::uint32_t kNeutralWord = 0x4FFFC0;
constexpr std::uint32_t kLargestImmediateWord = 0x1000000;
constexpr std::uint32_t kLargestPrefetch = 0xFFFFF;
constexpr std::uint32_t kLargestPlayImmediate = 0x100000;
constexpr std::uint32_t kSmallBlock = 0x1000;
constexpr std::size_t kRoomForPreamble = 8;

std::int32_t fresh() { return static_cast<std::int32_t>(Resources::newRegister()); }

std::int32_t imm(std::uint32_t value) { return static_cast<std::int32_t>(value); }

void append(std::vector<AsmList::Asm>& out, std::vector<AsmList::Asm> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::uint32_t channelsOf(const Node& node) { return node.wave ? node.wave->signal.channels : 0u; }

std::uint32_t waveBytes(const Node& node) { return node.wave ? Prefetch::waveformBytes(*node.wave) : 0u; }

}  // namespace

// The records of every node go in front of its placeholder. They are gathered per placeholder and
// merged into the list once: inserting into the list and searching it for each placeholder would
// cost the length of the list per node.
struct Prefetch::Emission {
  const std::vector<AsmList::Asm>& list;
  // The first entry of each id; copies of an entry keep its id. The compiler's ids are dense, so
  // a table indexed by id serves them without the hash map's nodes and rehashes, which miss the
  // cache all over a large program; ids spread wider fall back to the map.
  std::int64_t lowestId = 0;
  std::vector<std::int64_t> byId;
  std::unordered_map<std::int32_t, std::size_t> placeholders;
  std::vector<Asms> before;
  Asms front;

  explicit Emission(const std::vector<AsmList::Asm>& entries) : list(entries), before(entries.size()) {
    if (entries.empty()) return;
    const auto [low, high] = std::minmax_element(entries.begin(), entries.end(),
                                                 [](const auto& a, const auto& b) { return a.id < b.id; });
    lowestId = low->id;
    const auto span = static_cast<std::uint64_t>(std::int64_t{high->id} - lowestId) + 1;
    if (span <= 4 * static_cast<std::uint64_t>(entries.size()) + 1024) {
      byId.assign(span, -1);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        std::int64_t& slot = byId[static_cast<std::size_t>(entries[i].id - lowestId)];
        if (slot < 0) slot = static_cast<std::int64_t>(i);
      }
    } else {
      placeholders.reserve(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) placeholders.emplace(entries[i].id, i);
    }
  }

  /// The list entry of the first entry with this id; null when there is none.
  const AsmList::Asm* find(std::int32_t id) const {
    if (!byId.empty()) {
      const std::int64_t offset = std::int64_t{id} - lowestId;
      if (offset < 0 || offset >= static_cast<std::int64_t>(byId.size())) return nullptr;
      const std::int64_t index = byId[static_cast<std::size_t>(offset)];
      return index < 0 ? nullptr : &list[static_cast<std::size_t>(index)];
    }
    const auto found = placeholders.find(id);
    return found == placeholders.end() ? nullptr : &list[found->second];
  }
};

std::vector<AsmList::Asm> Prefetch::emitInstructions(std::vector<AsmList::Asm> list) {
  Emission emission(list);
  emitList(emission, root);
  std::size_t total = list.size() + emission.front.size();
  for (const Asms& records : emission.before) total += records.size();
  // A few spare entries: the compiler puts the device's preamble in front of the finished list,
  // which then shifts the entries within this block instead of moving them all to a new one.
  if (!list.empty() && total + kRoomForPreamble <= list.capacity()) {
    mergeInPlace(list, emission, total);
    return list;
  }
  std::vector<AsmList::Asm> out;
  out.reserve(total + kRoomForPreamble);
  append(out, std::move(emission.front));
  for (std::size_t i = 0; i < list.size(); ++i) {
    append(out, std::move(emission.before[i]));
    out.push_back(std::move(list[i]));
  }
  return out;
}

// The same order as merging into a new list, built within the list's own block: a new block of a
// large program costs a first touch of every page, more than the merge itself. Filled from the
// back, each entry moves to its final place before anything lands where it was.
void Prefetch::mergeInPlace(std::vector<AsmList::Asm>& list, Emission& emission, std::size_t total) {
  const std::size_t count = list.size();
  if (total == count) return;
  // A copy keeps its id, so the filler takes none from the counter; every filler is overwritten.
  const AsmList::Asm filler = list.back();
  list.resize(total, filler);
  std::size_t to = total;
  for (std::size_t i = count; i-- > 0;) {
    if (--to != i) list[to] = std::move(list[i]);
    Asms& records = emission.before[i];
    for (auto record = records.rbegin(); record != records.rend(); ++record) list[--to] = std::move(*record);
  }
  std::move(emission.front.begin(), emission.front.end(), list.begin());
}

void Prefetch::emitList(Emission& emission, const NodePtr& node) {
  if (!node) return;
  if (node == root && !uniformPlayConfig) emission.front.push_back(asmCommands->CWVF(imm(kNeutralWord)));
  const std::shared_ptr<CancelCallback> cancel = cancelCallback.lock();
  for (NodePtr n = node; n; n = n->next) {
    emitNode(emission, n);
    // A cancelled compilation must not look like a finished one with a shorter program.
    if (cancel && cancel->cancel()) throw QVInterruptException("compilation cancelled");
  }
}

void Prefetch::emitNode(Emission& emission, const NodePtr& node) {
  const AsmList::Asm* entry = emission.find(node->asmId);
  if (!entry) throw QVAWGCompilerException(ErrorMessages::format(159));
  asmCommands->line = entry->line;
  const std::int32_t scope = entry->elementId;
  Asms out;
  bool stamp = true;
  switch (node->type) {
    case Node::LOAD:
      if (node->wave) {
        out = emitLoad(*node);
      } else {
        out = emitRootLoad(*node, scope);
        stamp = false;
      }
      break;
    case Node::PLAINLOAD: out = emitPlainLoad(*node); break;
    case Node::PLAY: out = emitPlay(*node); break;
    case Node::TABLE: out = emitTable(*node); break;
    case Node::WTRIG:
    case Node::DUMMYPLAY:
    case Node::SYNC_TARVOK:
    case Node::SYNC_BELMIR:
    case Node::AWG_READY: out = emitSmallKind(*node); break;
    case Node::BRANCH:
      for (const NodePtr& arm : node->children) emitList(emission, arm);
      return;
    case Node::LOOP:
      emitList(emission, node->body);
      return;
    default: return;
  }
  if (out.empty()) return;
  if (stamp)
    for (auto& record : out) record.elementId = scope;
  append(emission.before[static_cast<std::size_t>(entry - emission.list.data())], std::move(out));
}

Prefetch::Asms Prefetch::emitWord(std::uint32_t word) {
  if (word < kLargestImmediateWord) return {asmCommands->CWVF(imm(word))};
  const std::int32_t t = fresh();
  Asms out = asmCommands->ADDI(t, 0, imm(word));
  out.push_back(asmCommands->CWVFR(t));
  return out;
}

Prefetch::Asms Prefetch::emitRootLoad(const Node& node, std::int32_t scope) {
  if (!uniformPlayConfig) return {};
  if (firstPlayNode) firstPlayConfig = firstPlayNode->playConfig;
  emittedPlayConfigs.push_back(firstPlayConfig);
  Asms out = emitWord(configurationWord(firstPlayConfig, node.rate));
  out.back().elementId = scope;
  return out;
}

std::uint32_t Prefetch::prefetchLimit(std::uint32_t bytes) const {
  if (!config.noWaveformCache) return std::min(bytes, kLargestPrefetch);
  const std::uint64_t blocks = device.prefetchBlocks(config.fifoPlay);
  const auto cap = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(blocks * device.allocationBlockSize, kLargestPrefetch));
  std::uint32_t limit = std::min(bytes, cap);
  const std::uint32_t unit = device.allocationBlockSize;
  if (config.fifoPlay && unit != 0) limit = (limit + unit - 1) / unit * unit;
  return limit;
}

Prefetch::Asms Prefetch::runTimeOffset(const Node& node, std::int32_t& reg) {
  reg = fresh();
  Asms out = asmCommands->ADDI(reg, node.argRegister, 0);
  const auto channels = static_cast<std::uint16_t>(channelsOf(node));
  for (std::uint16_t i = 0; i < channels; ++i) out.push_back(asmCommands->SSL(reg));
  return out;
}

Prefetch::Asms Prefetch::emitLoad(Node& node) {
  const std::shared_ptr<CachePointer>& block = node.cachePointer;
  if (!block || block->size == 0) return {};
  if (node.registers[0] < 0) node.registers[0] = fresh();
  const std::int32_t rw = node.registers[0];
  const std::int32_t rp = node.registers[1];
  const bool single = config.noWaveformCache;
  const std::uint32_t s = block->size;
  Asms out = asmCommands->ADDI(rw, 0, imm(node.wave->address));
  // The last load of a sequence has no play behind it that would read the position.
  if (!single && node.next) append(out, asmCommands->ADDI(rp, 0, imm(block->position)));
  if (node.argRegister <= 0 && !single) {
    if (block->segments >= 2) {
      out.push_back(asmCommands->PRF(rw, rp, imm(s / 2)));
    } else if (s == device.waveformMemorySize) {
      // One prefetch cannot fill the whole cache: two halves.
      out.push_back(asmCommands->PRF(rw, rp, imm(s / 2)));
      const std::int32_t t1 = fresh();
      const std::int32_t t2 = fresh();
      append(out, asmCommands->ADDI(t1, rp, imm(s / 2)));
      append(out, asmCommands->ADDI(t2, rw, imm(s / 2)));
      out.push_back(asmCommands->WPRF());
      out.push_back(asmCommands->PRF(t2, t1, imm(s / 2)));
    } else {
      out.push_back(asmCommands->PRF(rw, rp, imm(s)));
    }
  } else if (node.argRegister <= 0) {
    if (node.visited) out.push_back(asmCommands->PRF(rw, 0, imm(prefetchLimit(s))));
  } else {
    if (block->segments >= 2) out.push_back(asmCommands->WWVF());
    std::int32_t t = -1;
    append(out, runTimeOffset(node, t));
    out.push_back(asmCommands->ADDR(rw, t));
    if (s <= 0xFFF) {
      out.push_back(asmCommands->WWVF());
      out.push_back(asmCommands->PRF(rw, rp, imm(prefetchLimit(s))));
    } else {
      out.push_back(asmCommands->PRF(rw, rp, imm(prefetchLimit(s / 2))));
    }
  }
  if (!single) out.push_back(asmCommands->WPRF());
  return out;
}

Prefetch::Asms Prefetch::emitPlainLoad(Node& node) {
  if (!node.wave) return {};
  if (node.registers[0] < 0) node.registers[0] = fresh();
  const std::int32_t rw = node.registers[0];
  Asms out = asmCommands->ADDI(rw, 0, imm(node.wave->address));
  std::uint32_t bytes = 0;
  if (node.argRegister < 1) {
    bytes = waveBytes(node);
  } else {
    std::int32_t t = -1;
    append(out, runTimeOffset(node, t));
    out.push_back(asmCommands->ADDR(rw, t));
    bytes = channelsOf(node) * static_cast<std::uint32_t>(node.argValue) * 2;
  }
  out.push_back(asmCommands->PRF(rw, 0, imm(prefetchLimit(bytes))));
  return out;
}

void Prefetch::emitFromCache(const Node& node, const Node& load, Asms& out, std::int32_t& reg,
                             std::uint32_t& bytes) {
  const bool single = config.noWaveformCache;
  const auto playLength = static_cast<std::uint32_t>(node.argValue);
  if (node.argRegister <= 0) {
    bytes = waveBytes(node);
    reg = single ? node.registers[0] : node.registers[1];
    if (!single && node.partCount != 0) bytes /= static_cast<std::uint32_t>(node.partCount);
  } else if (!allPreloaded) {
    reg = node.registers[1];
    bytes = playLength * channelsOf(node);
    if (load.cachePointer->size < kSmallBlock) bytes *= 2;
  } else {
    std::int32_t t = -1;
    append(out, runTimeOffset(node, t));
    out.push_back(asmCommands->ADDR(t, single ? node.registers[0] : node.registers[1]));
    reg = t;
    bytes = playLength * channelsOf(node) * 2;
  }
}

Prefetch::Asms Prefetch::emitPlay(const Node& node) {
  const NodePtr load = node.loadNode.lock();
  const std::shared_ptr<CachePointer> block = load ? load->cachePointer : nullptr;
  const PlayConfig& c = node.playConfig;
  if (!block && !c.noWave) return {};
  const bool single = config.noWaveformCache;
  const bool syncEachPlay = !single && !allPreloaded && config.coreCount >= 2 && config.deviceType == 2;
  Asms out;
  if (syncEachPlay) out.push_back(asmCommands->storeZeroAt110());
  if (!uniformPlayConfig && needsPlayConfig(node)) {
    emittedPlayConfigs.push_back(c);
    append(out, emitWord(configurationWord(c, node.rate)));
  }
  if (block && block->size != 0) {
    if (!single && block->segments >= 2) {
      append(out, emitStreamedPlay(node, *load));
      return out;
    }
    std::int32_t rx = -1;
    std::uint32_t n = 0;
    emitFromCache(node, *load, out, rx, n);
    if (config.deviceType == 2 || n != device.waveformMemorySize) {
      append(out, emitWavePlay(rx, n, c.option));
    } else {
      // A play of the whole cache is issued in two halves.
      const std::int32_t h = static_cast<std::int32_t>(n) / 2;
      append(out, emitWavePlay(rx, static_cast<std::uint32_t>(h), c.option));
      const std::int32_t t = fresh();
      append(out, asmCommands->ADDI(t, rx, h));
      append(out, emitWavePlay(t, static_cast<std::uint32_t>(h), c.option));
    }
    if (node.argRegister > 0 && !allPreloaded && block->size >= kSmallBlock) {
      const std::int32_t t1 = fresh();
      append(out, asmCommands->ADDI(t1, load->registers[0], imm(n)));
      std::int32_t t2 = 0;
      if (!single) {
        t2 = fresh();
        append(out, asmCommands->ADDI(t2, node.registers[1], imm(n)));
      }
      out.push_back(asmCommands->PRF(t1, t2, imm(n)));
      out.push_back(asmCommands->WPRF());
      append(out, emitWavePlay(single ? rx : t2, n, c.option));
    }
  } else if (c.noWave) {
    if ((c.rate == 0 || (c.rate == -1 && node.rate <= 0)) && device.wvfsSupported) {
      append(out, emitWvfs(c.hold, node.argExtra, node.argValue));
    } else if (node.argExtra > 0) {
      append(out, emitWavePlayRegister(0, node.argExtra, c.option));
    } else {
      std::uint64_t aligned = 0;
      const auto length = static_cast<std::uint32_t>(node.argValue);
      if (length != 0) {
        const std::uint64_t unit = device.waveformGranularity;
        aligned = unit == 0 ? length : (length + unit - 1) / unit * unit;
        aligned = std::max<std::uint64_t>(aligned, device.minWaveformLength);
      }
      const auto bytes = static_cast<std::uint32_t>((aligned * device.sampleBits + 7) / 8);
      append(out, emitWavePlay(0, bytes, c.option));
    }
  }
  return out;
}

Prefetch::Asms Prefetch::emitTable(const Node& node) {
  const NodePtr load = node.loadNode.lock();
  const std::shared_ptr<CachePointer> block = load ? load->cachePointer : nullptr;
  if (!block) return {};
  emittedPlayConfigs.push_back(node.playConfig);
  const std::int32_t t1 = fresh();
  const std::int32_t t2 = fresh();
  const bool single = config.noWaveformCache;
  Asms out;
  if (!single && !allPreloaded && config.coreCount >= 2 && config.deviceType == 2)
    out.push_back(asmCommands->storeZeroAt110());
  append(out, asmCommands->ADDI(t2, 0, imm(configurationWord(node.playConfig, node.rate))));
  append(out, asmCommands->SMAP(t1, t2, 1024 + node.tableIndex));
  if (block->size != 0) {
    if (!single && block->segments >= 2) {
      append(out, emitStreamedPlay(node, *load));
    } else {
      std::int32_t rx = -1;
      std::uint32_t n = 0;
      emitFromCache(node, *load, out, rx, n);
      append(out, asmCommands->SMAP(t1, rx, node.tableIndex));
      append(out, asmCommands->ADDI(t2, 0, imm(n)));
      append(out, asmCommands->SMAP(t1, t2, 2048 + node.tableIndex));
    }
  }
  return out;
}

Prefetch::Asms Prefetch::emitSmallKind(const Node& node) {
  const bool groups = config.coreCount >= 2;
  switch (node.type) {
    case Node::WTRIG:
      if (config.coreCount != 0) return {asmCommands->WTRIGI(node.wtrigValue)};
      break;
    case Node::DUMMYPLAY:
      if (!config.noWaveformCache && !allPreloaded && groups && config.deviceType == 2)
        return {asmCommands->storeZeroAt110()};
      break;
    case Node::SYNC_BELMIR:
      if (groups && config.deviceType == 2) return {asmCommands->storeZeroAt110()};
      break;
    case Node::SYNC_TARVOK:
      if (groups) {
        const std::int32_t t1 = fresh();
        const std::int32_t t2 = fresh();
        return asmCommands->syncHandshake(t1, t2, config.coreIndex == 0);
      }
      break;
    case Node::AWG_READY: return {asmCommands->ST(0, 146)};
    default: break;
  }
  return {};
}

Prefetch::Asms Prefetch::emitStreamedPlay(const Node& node, const Node& load) {
  const CachePointer& block = *load.cachePointer;
  const PlayConfig& c = node.playConfig;
  std::uint32_t total = node.argValue != 0 ? static_cast<std::uint32_t>(node.argValue) * channelsOf(node) * 2
                                           : waveBytes(node);
  std::uint32_t rest = 0;
  if (total < block.size * block.segments / 2) {
    const std::uint32_t full = (block.segments - 1) * block.size / 2;
    rest = total - full;
    total = full;
  }
  const std::uint32_t address = node.wave ? node.wave->address : 0u;
  const std::uint32_t half = block.size / 2;
  const std::int32_t end = fresh();
  Asms out = asmCommands->ADDI(end, 0, imm(total + address));
  if (node.argRegister > 0) {
    std::int32_t t = -1;
    append(out, runTimeOffset(node, t));
    out.push_back(asmCommands->ADDR(end, t));
  }
  const std::int32_t g = fresh();
  append(out, asmCommands->ADDI(g, node.registers[1], 0));
  const std::int32_t h = fresh();
  append(out, asmCommands->ADDI(h, load.registers[0], 0));
  const std::string playLabel = Resources::newLabel("play");
  const std::string lastLabel = Resources::newLabel("last");
  const std::string doneLabel = Resources::newLabel("done");
  append(out, emitStreamedPart(c.option, playLabel, g, half, block.addressMask));
  append(out, asmCommands->ADDI(h, h, imm(half)));
  const std::int32_t cmp = fresh();
  append(out, asmCommands->ADDI(cmp, h, 1));
  out.push_back(asmCommands->SUBR(cmp, end));
  if (rest == 0) out.push_back(asmCommands->BRGZ(cmp, doneLabel, false));
  out.push_back(asmCommands->PRF(h, g, imm(half)));
  out.push_back(asmCommands->WPRF());
  if (rest > 0) out.push_back(asmCommands->BRGZ(cmp, lastLabel, false));
  out.push_back(asmCommands->BRZ(0, playLabel, false));
  if (rest > 0) append(out, emitStreamedPart(c.option, lastLabel, g, rest, block.addressMask));
  out.push_back(asmCommands->label(doneLabel));
  return out;
}

Prefetch::Asms Prefetch::emitStreamedPart(bool useWvfi, const std::string& label, std::int32_t reg,
                                          std::uint32_t length, std::uint32_t mask) {
  Asms out{asmCommands->label(label)};
  append(out, emitWavePlay(reg, length, useWvfi));
  append(out, asmCommands->XNORI(reg, reg, imm(mask)));
  return out;
}

Prefetch::Asms Prefetch::emitWavePlay(std::int32_t reg, std::uint32_t length, bool useWvfi) {
  const auto play = [&](std::int32_t lengthRegister, std::int32_t value) {
    return useWvfi ? asmCommands->WVFI(reg, lengthRegister, value) : asmCommands->WVF(reg, lengthRegister, value);
  };
  if (length < kLargestPlayImmediate) return {play(0, imm(length))};
  const std::int32_t t = fresh();
  Asms out = asmCommands->ADDI(t, 0, imm(length));
  out.push_back(play(t, 0));
  return out;
}

Prefetch::Asms Prefetch::emitWavePlayRegister(std::int32_t reg, std::int32_t lengthRegister, bool useWvfi) {
  const std::int32_t t = fresh();
  Asms out = asmCommands->ADDI(t, lengthRegister, 0);
  out.push_back(asmCommands->SSL(t));
  out.push_back(useWvfi ? asmCommands->WVFI(reg, t, 0) : asmCommands->WVF(reg, t, 0));
  return out;
}

Prefetch::Asms Prefetch::emitWvfs(bool mode, std::int32_t lengthRegister, std::int32_t length) {
  const auto n = static_cast<std::uint32_t>(length);
  if (n < kLargestPlayImmediate) return {asmCommands->WVFS(mode ? 1 : 0, lengthRegister, length)};
  const std::int32_t t = fresh();
  Asms out = asmCommands->ADDI(t, lengthRegister, imm(n - kLargestPrefetch));
  out.push_back(asmCommands->WVFS(mode ? 1 : 0, t, imm(kLargestPrefetch)));
  return out;
}

}  // namespace quvane::kadrel
