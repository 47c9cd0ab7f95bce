// First pass of the tree simplification: every play gets the load that brings its waveform into
// the cache, locked waveforms share one load in front of the lock, empty branch arms go, loops
// start with a copy of every variable assignment inside them, and each channel group's list of
// waveforms needed in memory is filled.
#include <algorithm>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_planner/prefetch.hpp"
#include "quvane/kadrel_waves/waveform.hpp"
#include "tree_walk.hpp"

namespace quvane::kadrel {

void Prefetch::addWaveformToList(bool viaCache, const std::shared_ptr<Waveform>& waveform, std::uint64_t index) {
  if (!waveform) return;
  waveform->viaCache = waveform->viaCache || viaCache;
  // The compiler refuses a channel group index outside the count before evaluation starts.
  if (index >= waveformLists.size()) return;
  WaveformList& list = waveformLists[index];
  if (listed_.size() != waveformLists.size()) listed_.resize(waveformLists.size());
  std::unordered_set<const Waveform*>& listed = listed_[index];
  // A list changed from outside since is read again.
  if (listed.size() != list.size()) {
    listed.clear();
    for (const auto& w : list) listed.insert(w.get());
  }
  if (listed.insert(waveform.get()).second) list.push_back(waveform);
}

void Prefetch::registerWaveforms(const Node& node, bool viaCache) {
  if (node.segments.size() == config.coreCount) {
    std::uint64_t index = 0;
    for (const auto& waveform : node.segments) addWaveformToList(viaCache, waveform, index++);
  } else {
    addWaveformToList(viaCache, node.wave, config.coreIndex);
  }
}

Prefetch::NodePtr Prefetch::makeLoadFor(Node& play) {
  if ((play.type != Node::PLAY && play.type != Node::TABLE) || !play.loadNode.expired() ||
      play.playConfig.noWave) {
    return nullptr;
  }
  const auto reg = static_cast<std::int32_t>(Resources::newRegister());
  auto load = std::make_shared<Node>();
  load->type = Node::LOAD;
  load->asmId = play.asmId;
  load->wave = play.wave;
  load->argRegister = play.argRegister;
  load->registers[registerSlot()] = reg;
  play.loadNode = load;
  play.registers[registerSlot()] = reg;
  load->referrers.push_back(play.weak_from_this());
  registerWaveforms(play, true);
  return load;
}

void Prefetch::addLoadForPlay(Node& play) {
  if (NodePtr load = makeLoadFor(play)) Node::insertBefore(play, load);
}

void Prefetch::mergeLoadInto(const NodePtr& from, const NodePtr& into) {
  if (!from || !into || from->type != Node::LOAD || into->type != Node::LOAD) return;
  if (!into->loadNode.lock()) {
    const std::size_t slot = registerSlot();
    for (const auto& entry : from->referrers) {
      const NodePtr user = entry.lock();
      if (!user) continue;
      user->loadNode = into;
      user->registers[slot] = into->registers[slot];
      const bool listed = std::any_of(into->referrers.begin(), into->referrers.end(),
                                      [&](const std::weak_ptr<Node>& u) { return u.lock() == user; });
      if (!listed) into->referrers.push_back(user);
    }
  }
  NodePtr taken = from;
  Node::removeFromTree(taken);
}

std::shared_ptr<Node> findPlayOf(const std::shared_ptr<Node>& start, const Waveform* waveform) {
  std::vector<std::shared_ptr<Node>> stack{start};
  while (!stack.empty()) {
    const std::shared_ptr<Node> x = std::move(stack.back());
    stack.pop_back();
    if (!x) return nullptr;
    if (x->type == Node::PLAY && x->wave.get() == waveform) return x;
    for (const auto& child : x->children) stack.push_back(child);
    if (x->body) stack.push_back(x->body);
    if (x->next && !(x->type == Node::UNLOCK && x->wave.get() == waveform)) stack.push_back(x->next);
  }
  return nullptr;
}

void Prefetch::resolveLock(Node& lock) {
  NodePtr shared;
  NodePtr cursor = lock.shared_from_this();
  while (NodePtr play = findPlayOf(cursor->next, lock.wave.get())) {
    if (NodePtr own = play->loadNode.lock()) Node::removeFromTree(own);
    cursor = play;
    if (shared) {
      mergeLoadInto(play->loadNode.lock(), shared);
    } else {
      shared = makeLoadFor(*play);
      if (!shared) continue;
    }
    shared->asmId = lock.asmId;
    if (lock.parent.lock() != shared) Node::insertBefore(lock, shared);
  }
}

void Prefetch::dropEmptyAlternatives(Node& branch, std::vector<NodePtr>& stack) {
  const std::size_t before = branch.children.size();
  branch.children.remove(nullptr);
  if (branch.children.size() != before) branch.planMarks[1] = true;
  if (branch.children.empty()) {
    if (const NodePtr owner = branch.parent.lock()) {
      const NodePtr next = branch.next;
      Node::replaceChild(owner, branch.shared_from_this(), next);
      stack.push_back(next);
    }
    return;
  }
  stack.push_back(branch.next);
  for (const NodePtr& arm : branch.children) stack.push_back(arm);
}

// The node that owns the chain `node` stands in (a loop or a branch; none for the root's chain).
// Every node passed on the way to the chain's head remembers the answer, so the chains are walked
// once however many set-var nodes they hold. Inserting and removing nodes keeps each remaining
// node in the chain of the same owner.
Prefetch::ChainOwner Prefetch::chainOwner(Node& node) {
  std::vector<Node*> walked;
  ChainOwner found;
  for (Node* x = &node;;) {
    if (const auto known = chainOwners_.find(x); known != chainOwners_.end()) {
      found = known->second;
      break;
    }
    walked.push_back(x);
    const NodePtr parent = x->parent.lock();
    if (!parent) break;
    if (parent->next.get() != x) {
      found.owner = parent.get();
      found.body = parent->type == Node::LOOP && parent->body.get() == x;
      break;
    }
    x = parent.get();
  }
  for (Node* x : walked) {
    found.member = x->shared_from_this();
    chainOwners_[x] = found;
  }
  found.member.reset();
  return found;
}

void Prefetch::copySetVarIntoLoops(Node& setVar) {
  for (ChainOwner up = chainOwner(setVar); up.owner; up = chainOwner(*up.owner)) {
    if (!up.body) continue;
    auto copy = std::make_shared<Node>();
    copy->type = Node::SETVAR;
    copy->asmId = setVar.asmId;
    copy->argRegister = setVar.argRegister;
    // The copy heads the loop's body.
    Node::insertBefore(*up.owner->body, copy);
  }
}

void Prefetch::resolveLoads(const NodePtr& start) {
  chainOwners_.clear();
  detail::walkTree(start, [this](const NodePtr& x, detail::NodeStack& stack) {
    switch (x->type) {
      case Node::LOAD:
        if (x->wave && x->referrers.empty()) registerWaveforms(*x, true);
        break;
      case Node::PLAY:
      case Node::TABLE: addLoadForPlay(*x); break;
      case Node::BRANCH: dropEmptyAlternatives(*x, stack); return;
      case Node::LOOP:
        if (x->next) stack.push_back(x->next);
        if (x->body) stack.push_back(x->body);
        return;
      case Node::SETVAR: copySetVarIntoLoops(*x); break;
      case Node::LOCK:
        if (!config.noWaveformCache) resolveLock(*x);
        break;
      case Node::DUMMYPLAY: registerWaveforms(*x, true); break;
      case Node::PLAINLOAD: registerWaveforms(*x, false); break;
      default: break;
    }
    if (x->next) stack.push_back(x->next);
  });
  chainOwners_.clear();
}

}  // namespace quvane::kadrel
