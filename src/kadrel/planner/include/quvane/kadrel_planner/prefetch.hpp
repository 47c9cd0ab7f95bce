// The prefetch planner: decides when each played waveform is brought from waveform memory into
// the device's waveform cache. It works on the program tree of load, play and control nodes that
// evaluation leaves behind: it puts a root load in front of it, gives every play a load, collects
// the waveforms each channel group needs, and marks plays whose waveform must pass through the
// cache in parts. One object per compilation, used on the compiling thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_list.hpp"

namespace quvane {
class CancelCallback;
}  // namespace quvane

namespace quvane::kadrel {

class AsmCommands;
class Cache;
class Resources;
struct CachePointer;
struct AWGCompilerConfig;
struct DeviceConstants;
struct Waveform;

class Prefetch {
 public:
  using NodePtr = std::shared_ptr<Node>;
  using WaveformList = std::vector<std::shared_ptr<Waveform>>;
  using WarningCallback = std::function<void(const std::string&)>;

  /// Throws std::length_error when the configuration's channel group count cannot be held.
  Prefetch(const AWGCompilerConfig& config, const DeviceConstants& device,
           std::shared_ptr<AsmCommands> asmCommands, std::shared_ptr<Resources> resources,
           WarningCallback warningCallback);
  ~Prefetch();
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) { cancelCallback = std::move(callback); }

  /// Puts a new root load (carried by `loadEntry`, whose node it replaces) in front of
  /// `program` and links every node of the tree to its parent.
  void buildTree(const NodePtr& program, AsmList::Asm& loadEntry);
  /// Load resolution, branch widths and the splitting of large waveforms, each from the root.
  void simplifyTree();
  /// In FIFO play mode, after the allocation sizes are known: which waveforms get a fixed place.
  void markWaveformFlags();

  /// Dump of `node` (the root when empty) and everything reachable from it on standard output.
  void printTree(const NodePtr& node, std::int32_t indentation) const;
  void printTree(std::ostream& out, const NodePtr& node, std::int32_t indentation) const;

  /// The waveforms channel group `index` needs in waveform memory; std::out_of_range past the end.
  WaveformList& getWaveformList(std::size_t index) { return waveformLists.at(index); }

  /// Net cache bytes of a subtree (unsigned, wrapping): loads add, releasing plays subtract.
  static std::uint32_t memoryBalance(const Node& node);
  /// Bytes a waveform occupies in memory under its own device constants (wrapping to 32 bits).
  static std::uint32_t waveformBytes(const Waveform& waveform);

  // Passes of simplifyTree, public so that each can be checked on its own.
  void resolveLoads(const NodePtr& start);
  void computeBranchWidths(const NodePtr& start);
  void splitLargeWaveforms(const NodePtr& start);

  /// After waveform memory is allocated: where every load happens and which cache block it
  /// fills, and the play configuration in force at every node. Throws QVAWGCompilerException.
  void plan();
  /// The bytes the measured channel groups need in waveform memory (the largest group).
  std::uint32_t requiredMemory() const;
  /// One load behind the root per waveform that passes through the cache; returns the last.
  NodePtr insertPreloads(const NodePtr& start);
  void placeLoads(const NodePtr& start);
  void swapWithParent(const NodePtr& parent, const NodePtr& node);
  void hoistLoadsBeforeSync(const NodePtr& start);
  void allocateCache(const NodePtr& start, const std::shared_ptr<Cache>& cacheModel);
  NodePtr findLoadOfWaveform(const std::shared_ptr<CachePointer>& pointer) const;
  static NodePtr cloneNode(const Node& node);

  /// The record, rate and precompensation flags in force, from `head` along its chain.
  void propagatePlayConfig(const NodePtr& head);
  void recordPlayConfig(const NodePtr& node);
  /// Whether the precompensation flags are set again before the chain's next play, branch or loop.
  static bool precompSetBeforeUse(const NodePtr& head);
  /// Whether the play needs a configuration word of its own in front of it.
  bool needsPlayConfig(const Node& play) const;
  /// The 32-bit configuration word of a record; `rateFallback` stands in for a missing rate.
  static std::uint32_t configurationWord(const PlayConfig& record, std::int32_t rateFallback);
  /// Records equal for the configuration word (the instruction choice is not compared).
  static bool sameConfig(const PlayConfig& a, const PlayConfig& b);

  /// A copy of `list` with the load, play and configuration sequences in front of their
  /// placeholders. A cancelled compilation throws QVInterruptException.
  std::vector<AsmList::Asm> emitInstructions(std::vector<AsmList::Asm> list);
  /// OR of the complemented output fields of the emitted records; 0 when none.
  std::int32_t combinedMask() const;
  bool anyEntryFlagged() const;

  const AWGCompilerConfig& config;
  const DeviceConstants& device;
  NodePtr root;
  std::shared_ptr<AsmCommands> asmCommands;
  std::shared_ptr<Resources> resources;
  std::shared_ptr<Cache> cache;
  std::vector<WaveformList> waveformLists;
  std::int32_t maxBranchWidth = 1;
  bool allPreloaded = false;
  PlayConfig firstPlayConfig;
  std::vector<PlayConfig> emittedPlayConfigs;
  NodePtr firstPlayNode;
  bool uniformPlayConfig = false;
  WarningCallback warningCallback;
  std::weak_ptr<CancelCallback> cancelCallback;

 private:
  /// 0 with the single-slot configuration, 1 otherwise.
  std::size_t registerSlot() const;
  void addLoadForPlay(Node& play);
  NodePtr makeLoadFor(Node& play);
  void mergeLoadInto(const NodePtr& from, const NodePtr& into);
  void dropEmptyAlternatives(Node& branch, std::vector<NodePtr>& stack);
  void copySetVarIntoLoops(Node& setVar);
  struct ChainOwner {
    NodePtr member;  // held so that its address names no other node while the owners are kept
    Node* owner = nullptr;
    bool body = false;  // the chain is the owner's loop body
  };
  ChainOwner chainOwner(Node& node);
  // The answers by node in one flat table: a node-based map's entries and rehashes missed the
  // cache all over a large program's tree.
  boost::unordered_flat_map<const Node*, ChainOwner> chainOwners_;
  void resolveLock(Node& lock);
  void registerWaveforms(const Node& node, bool viaCache);
  void addWaveformToList(bool viaCache, const std::shared_ptr<Waveform>& waveform, std::uint64_t index);
  // The waveforms of each list, so that a play asks a set rather than walking its list.
  std::vector<std::unordered_set<const Waveform*>> listed_;
  void propagateChain(const NodePtr& head, PlayConfig& record, std::int32_t& rate, std::int32_t& precomp);
  bool silentPlay(const Node& play, std::int32_t rate) const;

  // Emission helpers (one file of their own).
  using Asms = std::vector<AsmList::Asm>;
  struct Emission;
  void emitList(Emission& emission, const NodePtr& node);
  static void mergeInPlace(std::vector<AsmList::Asm>& list, Emission& emission, std::size_t total);
  void emitNode(Emission& emission, const NodePtr& node);
  Asms emitRootLoad(const Node& node, std::int32_t scope);
  Asms emitLoad(Node& node);
  Asms emitPlainLoad(Node& node);
  Asms emitPlay(const Node& node);
  Asms emitTable(const Node& node);
  Asms emitSmallKind(const Node& node);
  void emitFromCache(const Node& node, const Node& load, Asms& out, std::int32_t& reg, std::uint32_t& bytes);
  Asms emitStreamedPlay(const Node& node, const Node& load);
  Asms emitStreamedPart(bool useWvfi, const std::string& label, std::int32_t reg, std::uint32_t length,
                        std::uint32_t mask);
  Asms emitWavePlay(std::int32_t reg, std::uint32_t length, bool useWvfi);
  Asms emitWavePlayRegister(std::int32_t reg, std::int32_t lengthRegister, bool useWvfi);
  Asms emitWvfs(bool mode, std::int32_t lengthRegister, std::int32_t length);
  Asms emitWord(std::uint32_t word);
  Asms runTimeOffset(const Node& node, std::int32_t& reg);
  std::uint32_t prefetchLimit(std::uint32_t bytes) const;
};

/// The first play of `waveform` reachable from `start`, not passing an unlock of it; empty when
/// an empty branch arm or the end is met first.
std::shared_ptr<Node> findPlayOf(const std::shared_ptr<Node>& start, const Waveform* waveform);

}  // namespace quvane::kadrel
