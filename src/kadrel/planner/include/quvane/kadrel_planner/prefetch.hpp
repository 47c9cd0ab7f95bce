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
#include <vector>

#include "quvane/kadrel/node.hpp"
#include "quvane/kadrel_backend/asm_list.hpp"

namespace quvane {
class CancelCallback;
}  // namespace quvane

namespace quvane::kadrel {

class AsmCommands;
class Cache;
class Resources;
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
  void resolveLock(Node& lock);
  void registerWaveforms(const Node& node, bool viaCache);
  void addWaveformToList(bool viaCache, const std::shared_ptr<Waveform>& waveform, std::uint64_t index);
};

/// The first play of `waveform` reachable from `start`, not passing an unlock of it; empty when
/// an empty branch arm or the end is met first.
std::shared_ptr<Node> findPlayOf(const std::shared_ptr<Node>& start, const Waveform* waveform);

}  // namespace quvane::kadrel
