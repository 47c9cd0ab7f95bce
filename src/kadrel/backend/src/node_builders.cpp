// The builders of placeholder entries: each carries a new program-tree node for the prefetch
// planner, and the play builders fill the node's play configuration from the waveform.
#include <memory>

#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/play_word.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {

using Asm = AsmCommands::Asm;

namespace {

int32_t channelMaskOf(const Waveform* waveform, bool secondChannel) {
  if (waveform == nullptr) return 0;
  const uint16_t channels = waveform->signal.channels;
  // From 32 channels on every bit of the mask is set.
  const int32_t mask = static_cast<int32_t>(channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u);
  return channels == 1 && secondChannel ? mask << 1 : mask;
}

int32_t markerBitsOf(const Waveform* waveform, bool secondChannel, bool packsMarkerBits) {
  if (waveform == nullptr || !packsMarkerBits) return 0;
  const auto& bytes = waveform->signal.markerBits;
  const uint16_t count = static_cast<uint16_t>(bytes.size());
  uint32_t bits = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t m = bytes[k];
    // Past 16 channels the pairs leave the word; shifting further would be undefined.
    if (2 * k < 32) bits |= (((m >> 1) | m) & 3u) << (2 * k);
  }
  if (secondChannel && bits < 4) bits <<= 2;
  return static_cast<int32_t>(bits);
}

PlayConfig playConfigOf(const Waveform* waveform, bool secondChannel, bool packsMarkerBits, int32_t rate,
                        int32_t playMask, bool copyChannels, int32_t playMode, bool option, bool hold) {
  PlayConfig config;
  config.channelMask = channelMaskOf(waveform, secondChannel);
  config.markerBits = markerBitsOf(waveform, secondChannel, packsMarkerBits);
  config.rate = rate;
  config.playMask = playMask;
  config.copyChannels = copyChannels;
  config.playMode = playMode;
  config.option = option;
  config.hold = hold;
  config.precompFlags = 0;
  return config;
}

void useWaveform(Node& node, const std::shared_ptr<Waveform>& waveform) {
  if (!waveform) return;
  waveform->markedForLoad = true;
  node.wave = waveform;
}

}  // namespace

uint32_t playWordOf(const PlayConfig& p) {
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  const bool silent = p.noWave || p.hold;
  uint32_t word = silent ? 1u : u(p.channelMask) & 3u;
  if (p.rate > 0) word |= (u(p.rate) & 0xFu) << 2;
  word |= p.hold ? 0x9F00u : (u(p.playMask) << 6) & 0xFFFC0u;
  if (p.copyChannels) word |= (u(p.channelMask) & 3u) << 20;
  if (p.rate < 0) word |= 1u << 22;
  if (silent) word |= 1u << 23;
  word |= (u(p.markerBits) & 0xFu) << 24;
  word |= (u(p.playMode) & 3u) << 28;
  word |= u(p.precompFlags) << 30;
  return word;
}

Asm AsmCommands::nodeEntry(int32_t type) const {
  Asm e;
  e.line = line;
  e.node = std::make_shared<Node>();
  e.node->asmId = e.id;
  e.node->type = type;
  return e;
}

Asm AsmCommands::nodeLoad() const { return nodeEntry(Node::LOAD); }
Asm AsmCommands::nodeBranch() const { return nodeEntry(Node::BRANCH); }
Asm AsmCommands::nodeLoop() const { return nodeEntry(Node::LOOP); }
Asm AsmCommands::nodeDummyPlay() const { return nodeEntry(Node::DUMMYPLAY); }
Asm AsmCommands::nodeSyncTarvok() const { return nodeEntry(Node::SYNC_TARVOK); }

Asm AsmCommands::nodeRate(int32_t rate) const {
  Asm e = nodeEntry(Node::RATE);
  e.node->rate = rate;
  return e;
}

Asm AsmCommands::nodeSetPrecomp(int32_t value) const {
  Asm e = nodeEntry(Node::SETPRECOMP);
  e.node->precompClear = value;
  return e;
}

Asm AsmCommands::nodeSetVar(int32_t reg) const {
  Asm e = nodeEntry(Node::SETVAR);
  e.node->argRegister = reg;
  return e;
}

Asm AsmCommands::nodeWtrig(int32_t value) const {
  Asm e = nodeEntry(Node::WTRIG);
  e.node->wtrigValue = value;
  return e;
}

Asm AsmCommands::nodeLock(const std::shared_ptr<Waveform>& waveform) const {
  Asm e = nodeEntry(Node::LOCK);
  e.node->wave = waveform;
  return e;
}

Asm AsmCommands::nodeUnlock(const std::shared_ptr<Waveform>& waveform) const {
  Asm e = nodeEntry(Node::UNLOCK);
  e.node->wave = waveform;
  return e;
}

Asm AsmCommands::nodePlainLoad(const std::shared_ptr<Waveform>& waveform, int32_t first, int32_t second) const {
  Asm e = nodeEntry(Node::PLAINLOAD);
  e.node->argRegister = first;
  e.node->argValue = second;
  useWaveform(*e.node, waveform);
  return e;
}

Asm AsmCommands::nodePlay(const std::shared_ptr<Waveform>& waveform, bool secondChannel, bool option, bool hold,
                          int32_t rate, int32_t playMask, bool copyChannels, int32_t first, int32_t second,
                          int32_t third, int32_t playMode) const {
  Asm e = nodeEntry(Node::PLAY);
  Node& node = *e.node;
  node.playConfig = playConfigOf(waveform.get(), secondChannel, impl().packsMarkerBits(), rate, playMask,
                                 copyChannels, playMode, option, hold);
  node.playConfig.noWave = !waveform;
  node.argRegister = first;
  node.argValue = second;
  node.argExtra = third;
  useWaveform(node, waveform);
  // A waveform with a wave index already has its word from the index assignment.
  if (waveform && waveform->index < 0) waveform->playConfig = playWordOf(node.playConfig);
  return e;
}

Asm AsmCommands::nodeTable(int32_t index, const std::shared_ptr<Waveform>& waveform, bool secondChannel,
                           bool option, int32_t rate, int32_t playMask, bool copyChannels, int32_t first,
                           int32_t second) const {
  Asm e = nodeEntry(Node::TABLE);
  Node& node = *e.node;
  node.tableIndex = index;
  node.playConfig = playConfigOf(waveform.get(), secondChannel, impl().packsMarkerBits(), rate, playMask,
                                 copyChannels, 0, option, false);
  node.argRegister = first;
  node.argValue = second;
  useWaveform(node, waveform);
  return e;
}

PlayConfig AsmCommands::makePlayConfig(const std::shared_ptr<Waveform>& waveform, bool secondChannel,
                                       bool noWaveValue, bool option, bool hold, int32_t rate, int32_t playMask,
                                       bool copyChannels, int32_t playMode) const {
  PlayConfig config = playConfigOf(waveform.get(), secondChannel, impl().packsMarkerBits(), rate, playMask,
                                   copyChannels, playMode, option, hold);
  config.noWave = !waveform && noWaveValue;
  return config;
}

}  // namespace quvane::kadrel
