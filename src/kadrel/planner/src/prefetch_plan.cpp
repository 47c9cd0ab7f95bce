// Cache planning: whether every waveform can be preloaded once, otherwise moving loads to
// earlier places where memory allows; then a walk in execution order that places each load's
// block in the cache model and records each play's start.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_planner/prefetch.hpp"
#include "quvane/kadrel_waves/cache_memory.hpp"
#include "quvane/kadrel_waves/waveform.hpp"
#include "tree_walk.hpp"

namespace quvane::kadrel {

namespace {

[[noreturn]] void prefetchError(const std::string& detail) {
  throw QVAWGCompilerException(ErrorMessages::format(158, detail));
}

bool sameLoad(const Node& a, const Node& b) {
  return a.wave == b.wave && a.partCount == b.partCount && a.argRegister == b.argRegister;
}

std::uint32_t need(const Node& load) {
  if (!load.wave || load.partCount == 0) return 0;
  return Prefetch::waveformBytes(*load.wave) / static_cast<std::uint32_t>(load.partCount);
}

}  // namespace

void Prefetch::plan() {
  if (!root) return;
  const std::uint32_t required = requiredMemory();
  const std::uint32_t size = device.waveformMemorySize;
  const bool fullPreload = config.deviceType == 16 || config.deviceType == 32;
  if (fullPreload && required > size) throw QVAWGCompilerException(ErrorMessages::text(49));
  NodePtr start = root;
  if (fullPreload || config.noWaveformCache || required <= size) {
    allPreloaded = true;
    start = insertPreloads(root);
  }
  if (start) {
    std::int32_t syncType = 0;
    if (config.deviceType == 2 && config.coreCount >= 2) syncType = Node::SYNC_BELMIR;
    else if (fullPreload) syncType = Node::AWG_READY;
    if (syncType != 0) {
      auto sync = std::make_shared<Node>();
      sync->type = syncType;
      sync->asmId = start->asmId;
      if (start->next) {
        Node::insertBefore(*start->next, sync);
      } else {
        start->next = sync;
        sync->parent = start;
      }
    }
  }
  if (!allPreloaded) {
    warningCallback(ErrorMessages::text(config.deviceType == 2 && config.coreCount >= 2 ? 47 : 48));
    placeLoads(root);
  }
  hoistLoadsBeforeSync(root);
  root->plannerPlayConfig = root->playConfig;
  propagatePlayConfig(root);
  allocateCache(root, cache);
}

std::uint32_t Prefetch::requiredMemory() const {
  std::uint64_t first = config.coreIndex;
  std::uint64_t last = config.coreIndex;
  if (config.deviceType == 2 && config.coreCount >= 2) {
    first = 0;
    last = config.coreCount - 1;
  } else if (config.coreIndex == static_cast<std::uint64_t>(-1)) {
    return 0;
  }
  if (last >= waveformLists.size()) {
    throw std::out_of_range("channel group " + std::to_string(last) + " has no waveform list (" +
                            std::to_string(waveformLists.size()) + " lists)");
  }
  std::uint32_t largest = 0;
  for (std::uint64_t i = first; i <= last; ++i) {
    std::uint32_t sum = 0;
    for (const auto& waveform : waveformLists[i])
      if (waveform) sum += waveformBytes(*waveform);
    largest = std::max(largest, sum);
  }
  return largest;
}

Prefetch::NodePtr Prefetch::insertPreloads(const NodePtr& start) {
  if (!start || !start->next) return start;
  const WaveformList& list = waveformLists.at(config.coreIndex);
  const std::size_t slot = registerSlot();
  NodePtr cur = start;
  std::vector<NodePtr> preloads;
  std::unordered_map<const Waveform*, std::size_t> preloadOf;
  for (const auto& waveform : list) {
    if (!waveform || !waveform->viaCache) continue;
    auto load = std::make_shared<Node>();
    load->type = Node::LOAD;
    load->asmId = cur->asmId;
    load->wave = waveform;
    load->registers[slot] = static_cast<std::int32_t>(Resources::newRegister());
    if (config.noWaveformCache) load->visited = waveform->pagesReserved;
    if (cur->next) {
      Node::insertBefore(*cur->next, load);
    } else {
      // Earlier merges may have emptied the tail behind the last preload.
      cur->next = load;
      load->parent = cur;
    }
    cur = load;
    preloadOf.emplace(waveform.get(), preloads.size());
    preloads.push_back(load);
  }
  if (preloads.empty()) return cur;

  // One walk behind the preloads finds the later loads of every preloaded waveform; a walk per
  // waveform would cost the program's size for each of them. They are then handed over to their
  // preloads waveform by waveform, in the order of the walk.
  std::vector<std::vector<NodePtr>> replaced(preloads.size());
  detail::walkTree(cur->next, [&](const NodePtr& x, detail::NodeStack& stack) {
    if (x->next) stack.push_back(x->next);
    for (const NodePtr& child : x->children) stack.push_back(child);
    if (x->body) stack.push_back(x->body);
    if (x->type != Node::LOAD) return;
    const auto found = preloadOf.find(x->wave.get());
    if (found != preloadOf.end()) replaced[found->second].push_back(x);
  });
  for (std::size_t k = 0; k < preloads.size(); ++k) {
    const NodePtr& load = preloads[k];
    for (const NodePtr& x : replaced[k]) {
      for (const auto& entry : x->referrers) {
        load->referrers.push_back(entry);
        if (const NodePtr user = entry.lock()) {
          user->loadNode = load;
          user->registers[slot] = load->registers[slot];
        }
      }
      Node::replaceChild(x->parent.lock(), x, x->next);
    }
  }
  return cur;
}

void Prefetch::placeLoads(const NodePtr& start) {
  const std::size_t slot = registerSlot();
  detail::NodeStack stack{start};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (!n) continue;
    const NodePtr p = n->parent.lock();
    const auto pushNext = [&] {
      if (n->next) stack.push_back(n->next);
    };
    const auto restart = [&] { stack.push_back(root); };
    if (p) {
      const std::uint32_t balance = memoryBalance(*n);
      const auto free = static_cast<std::uint32_t>(n->cacheFree);
      if (free >= balance) n->cacheFree = static_cast<std::int32_t>(free - balance);
    }
    if (n->type == Node::LOOP) {
      pushNext();
      if (n->body) stack.push_back(n->body);
      continue;
    }
    if (n->type == Node::BRANCH) {
      pushNext();
      for (const NodePtr& child : n->children) stack.push_back(child);
      continue;
    }
    if (n->type != Node::LOAD || !p) {
      pushNext();
      continue;
    }
    const std::uint32_t needed = need(*n);
    if (p->type == Node::LOAD) {
      n->asmId = p->asmId;
      for (NodePtr q = p; q && q->type == Node::LOAD && q->wave; q = q->parent.lock()) {
        if (sameLoad(*n, *q)) {
          mergeLoadInto(n, q);
          restart();
          break;
        }
      }
      pushNext();
    } else if (p->type == Node::PLAY) {
      const NodePtr playLoad = p->loadNode.lock();
      const NodePtr grand = p->parent.lock();
      if (sameLoad(*n, *p)) {
        // Without a load of the play to merge into, the tree would not change and the restart
        // would come back here for ever.
        if (n->partCount >= 2 || !playLoad || playLoad == n) {
          pushNext();
        } else {
          p->planState = 0;
          mergeLoadInto(n, playLoad);
          restart();
        }
      } else if (!grand || static_cast<std::uint32_t>(grand->cacheFree) < needed) {
        pushNext();
      } else {
        swapWithParent(p, n);
        n->asmId = p->asmId;
        restart();
      }
    } else if (p->type == Node::SETVAR && p->argRegister == n->argRegister) {
      const NodePtr grand = p->parent.lock();
      if (grand && grand->type != Node::LOOP) n->asmId = p->asmId;
      pushNext();
    } else if (static_cast<std::uint32_t>(p->cacheFree) < needed) {
      if (p->type == Node::WTRIG) {
        swapWithParent(p, n);
        restart();
      } else {
        pushNext();
      }
    } else if (p->type == Node::LOOP && p->body == n) {
      if (n->planCount < 1 && !n->loadNode.lock()) {
        const NodePtr last = detail::lastOfChain(n);
        NodePtr copy = cloneNode(*n);
        copy->asmId = last->asmId;
        copy->loadNode = n;
        copy->registers[slot] = n->registers[slot];
        last->next = copy;
        copy->parent = last;
      }
      if (n->planCount >= 1) n->planCount -= 1;
      swapWithParent(p, n);
      restart();
    } else if (p->type == Node::LOOP && p->next == n) {
      // A loop without a body has no end to move the load to; it stays behind the loop.
      const NodePtr end = detail::lastOfChain(p->body);
      if (!end) {
        pushNext();
        continue;
      }
      n->planCount += 1;
      n->asmId = end->asmId;
      Node::replaceChild(p, n, n->next);
      end->next = n;
      n->parent = end;
      n->next = nullptr;
      restart();
    } else {
      swapWithParent(p, n);
      restart();
    }
  }
}

void Prefetch::swapWithParent(const NodePtr& parent, const NodePtr& node) {
  if (!parent || !node || node->parent.lock() != parent) prefetchError(ErrorMessages::text(160));
  NodePtr anchor = parent;
  while (anchor && (anchor->type == Node::LOOP || anchor->type == Node::BRANCH)) anchor = anchor->parent.lock();
  if (anchor && anchor->asmId > 0) node->asmId = anchor->asmId;
  const NodePtr grand = parent->parent.lock();
  const NodePtr after = node->next;
  Node::replaceChild(grand, parent, node);
  Node::replaceChild(node, after, parent);
  Node::replaceChild(parent, node, after);
}

void Prefetch::hoistLoadsBeforeSync(const NodePtr& start) {
  NodePtr sync;
  detail::walkTree(start, [&](const NodePtr& x, detail::NodeStack& stack) {
    if (x->next) stack.push_back(x->next);
    for (const NodePtr& child : x->children) stack.push_back(child);
    if (x->body) stack.push_back(x->body);
    if (x->type != Node::LOAD) {
      sync = x->type == Node::SYNC_TARVOK ? x : nullptr;
    } else if (sync) {
      swapWithParent(sync, x);
    }
  });
}

void Prefetch::allocateCache(const NodePtr& start, const std::shared_ptr<Cache>& cacheModel) {
  Cache& c = *cacheModel;
  const auto divisor = static_cast<std::uint32_t>(maxBranchWidth);
  NodePtr n = start;
  while (n) {
    // Taken first: a merged load leaves the tree and loses its successor link.
    const NodePtr following = n->next;
    try {
      switch (n->type) {
        case Node::LOCK:
          if (n->wave) n->wave->locked = true;
          break;
        case Node::UNLOCK:
          if (n->wave) n->wave->locked = false;
          break;
        case Node::LOAD: {
          if (!n->wave) break;
          if (const NodePtr repeated = n->loadNode.lock()) {
            if (repeated->cachePointer && repeated->cachePointer->segments >= 2) {
              n->cachePointer = repeated->cachePointer;
              break;
            }
            if (c.contains(repeated->cachePointer)) {
              c.keep(repeated->cachePointer);
              const NodePtr holder = findLoadOfWaveform(repeated->cachePointer);
              if (holder && holder != n) mergeLoadInto(n, holder);
              break;
            }
          }
          const NodePtr user = n->referrers.empty() ? nullptr : n->referrers.front().lock();
          if (!allPreloaded && !user) break;
          if (!allPreloaded && user->argValue != 0) {
            const std::uint32_t length =
                std::uint32_t{n->wave->signal.channels} * static_cast<std::uint32_t>(user->argValue) * 2;
            n->cachePointer = c.allocate(n->wave, length, divisor, false);
          } else {
            n->cachePointer = c.allocate(n->wave, waveformBytes(*n->wave), divisor, allPreloaded);
          }
          break;
        }
        case Node::PLAY:
        case Node::TABLE:
          if (const NodePtr load = n->loadNode.lock()) {
            c.play(load->cachePointer, n->planState);
          } else if (!n->playConfig.noWave) {
            prefetchError("play without load");
          }
          break;
        case Node::BRANCH:
          for (const NodePtr& arm : n->children)
            if (arm) allocateCache(arm, std::make_shared<Cache>(c));
          break;
        case Node::LOOP:
          if (n->body) allocateCache(n->body, std::make_shared<Cache>(c));
          break;
        default: break;
      }
    } catch (const CacheException& e) {
      prefetchError(e.what());
    }
    n = following;
  }
}

Prefetch::NodePtr Prefetch::findLoadOfWaveform(const std::shared_ptr<CachePointer>& pointer) const {
  if (!pointer) return nullptr;
  NodePtr found;
  detail::NodeStack stack{root};
  while (!stack.empty() && !found) {
    const NodePtr x = std::move(stack.back());
    stack.pop_back();
    if (!x) continue;
    if (x->type == Node::LOAD && x->wave == pointer->waveform) {
      found = x;
      break;
    }
    for (const NodePtr& child : x->children) stack.push_back(child);
    if (x->body) stack.push_back(x->body);
    if (x->next) stack.push_back(x->next);
  }
  return found;
}

Prefetch::NodePtr Prefetch::cloneNode(const Node& node) {
  auto copy = std::make_shared<Node>();
  copy->asmId = node.asmId;
  copy->type = node.type;
  copy->wave = node.wave;
  copy->segments = node.segments;
  copy->partCount = node.partCount;
  copy->referrers = node.referrers;
  copy->registers[0] = node.registers[0];
  copy->registers[1] = node.registers[1];
  copy->argRegister = node.argRegister;
  copy->argExtra = node.argExtra;
  copy->wtrigValue = node.wtrigValue;
  return copy;
}

}  // namespace quvane::kadrel
