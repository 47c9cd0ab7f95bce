// A node of the program tree: where a load, play, branch, loop and the like sit in the
// instruction stream. The command builders make one per placeholder entry, the prefetch planner
// links them (next, children, body, parent) and owns the meaning of its own fields, and the
// optimiser unlinks the nodes of the entries it removes. One type for every stage, so it lives
// at the bottom of the compiler; the waveform and the cache block are held only by pointer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace quvane::kadrel {

struct Waveform;
// The placed cache block of the planner's cache model; the cache names it Cache::Pointer.
struct CachePointer;

/// The play parameters of play and table nodes, a plain value.
struct PlayConfig {
  std::int32_t channelMask = -1;
  std::int32_t rate = 0;
  std::int32_t playMask = 0;
  bool copyChannels = false;
  std::int32_t markerBits = 0;
  std::int32_t playMode = 0;
  std::int32_t precompFlags = 0;
  bool option = false;
  bool hold = false;
  bool noWave = false;

  bool operator==(const PlayConfig&) const = default;
};

struct Node : std::enable_shared_from_this<Node> {
  enum Type : std::int32_t {
    LOAD = 1, PLAY = 2, BRANCH = 4, LOOP = 8, SETVAR = 16, RATE = 32, LOCK = 64, UNLOCK = 128,
    SYNC_TARVOK = 256, TABLE = 512, WTRIG = 1024, DUMMYPLAY = 2048, SETPRECOMP = 4096,
    SYNC_BELMIR = 8192, PLAINLOAD = 16384, AWG_READY = 32768,
  };

  std::int32_t asmId = -1;
  std::int32_t partCount = 1;
  std::int32_t cacheFree = 0;
  std::shared_ptr<CachePointer> cachePointer;
  std::weak_ptr<Node> loadNode;
  bool visited = false;
  std::int32_t type = 0;
  PlayConfig playConfig;
  PlayConfig plannerPlayConfig;
  std::int32_t registers[2] = {-1, -1};
  std::int32_t argRegister = -1;
  std::int32_t argValue = 0;
  std::int32_t argExtra = -1;
  std::int32_t tableIndex = -1;
  std::list<std::weak_ptr<Node>> referrers;
  std::shared_ptr<Node> next;
  std::list<std::shared_ptr<Node>> children;
  std::shared_ptr<Node> body;
  std::weak_ptr<Node> parent;
  std::shared_ptr<Waveform> wave;
  // One waveform per channel group, for plays that address several groups.
  std::list<std::shared_ptr<Waveform>> segments;
  std::int32_t planState = 3;
  std::int32_t planFlag = 1;
  std::int32_t rate = -1;
  std::int32_t precompClear = 0;
  std::int32_t planCount = 0;
  bool planMarks[2] = {false, false};
  std::int32_t wtrigValue = 0;
  // Set by the evaluator for the load planner: a branch with a path that runs none of its
  // arms; a loop whose body is known to run at least once; a loop whose test heads its body,
  // plays, and runs once more when it ends the loop.
  bool hasEmptyPath = false;
  bool runsAtLeastOnce = false;
  bool lastTestPlays = false;

  // One-line description used by the instruction-list debug listing.
  static std::string toString(const Node& node);
  // A value with several bits set has no name of its own: "unknown".
  static std::string typeToString(std::int32_t type);

  /// Takes the node out of the tree: its successor takes its place in the parent, its body and
  /// arms are detached one level at a time, and the pointer is emptied.
  static void removeFromTree(std::shared_ptr<Node>& node);
  /// Puts the replacement into the parent's link that holds the old child; an empty
  /// replacement empties that link, or erases it from a branch node's arms.
  static void replaceChild(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& oldChild,
                           const std::shared_ptr<Node>& replacement);
  /// Puts the inserted node where `node` stands in its owner and makes `node` its successor.
  /// `node` must be held by a shared pointer (std::bad_weak_ptr otherwise).
  static void insertBefore(Node& node, const std::shared_ptr<Node>& inserted);
};

}  // namespace quvane::kadrel
