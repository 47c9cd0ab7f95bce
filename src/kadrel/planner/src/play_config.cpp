// The play configuration in force at every node of the program tree, whether all plays share
// one, where configuration words are needed, and the packed word itself.
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/play_word.hpp"
#include "quvane/kadrel_planner/prefetch.hpp"
#include "tree_walk.hpp"

namespace quvane::kadrel {

namespace {

// The reset record compared without the instruction choice and the fixed-output flag.
bool isReset(const PlayConfig& r) {
  const PlayConfig reset;
  return r.channelMask == reset.channelMask && r.rate == reset.rate && r.playMask == reset.playMask &&
         r.copyChannels == reset.copyChannels && r.markerBits == reset.markerBits &&
         r.playMode == reset.playMode && r.precompFlags == reset.precompFlags && r.noWave == reset.noWave;
}

bool differs(const Node& a, const Node& b) { return !Prefetch::sameConfig(a.plannerPlayConfig, b.plannerPlayConfig); }

}  // namespace

bool Prefetch::sameConfig(const PlayConfig& a, const PlayConfig& b) {
  // Equal rates are required below, so the rate that decides whether the fixed-output flag
  // counts may be taken from either record.
  return a.channelMask == b.channelMask && a.rate == b.rate && a.playMask == b.playMask &&
         a.copyChannels == b.copyChannels && a.markerBits == b.markerBits && a.playMode == b.playMode &&
         a.precompFlags == b.precompFlags && a.noWave == b.noWave && (a.rate <= 0 || a.hold == b.hold);
}

std::uint32_t Prefetch::configurationWord(const PlayConfig& record, std::int32_t rateFallback) {
  PlayConfig effective = record;
  if (effective.rate < 0) effective.rate = rateFallback;
  return playWordOf(effective);
}

bool Prefetch::silentPlay(const Node& play, std::int32_t rate) const {
  const PlayConfig& c = play.playConfig;
  return (c.noWave || c.hold) && (c.rate == 0 || (c.rate == -1 && rate < 1)) && device.wvfsSupported;
}

void Prefetch::propagatePlayConfig(const NodePtr& head) {
  if (!head) return;
  PlayConfig record = head->plannerPlayConfig;
  std::int32_t rate = head->rate;
  std::int32_t precomp = head->precompClear;
  propagateChain(head, record, rate, precomp);
}

void Prefetch::propagateChain(const NodePtr& head, PlayConfig& record, std::int32_t& rate, std::int32_t& precomp) {
  for (NodePtr n = head; n; n = n->next) {
    switch (n->type) {
      case Node::PLAY:
      case Node::TABLE:
        n->rate = rate;
        if (n->playConfig.rate == -1) n->playConfig.rate = rate;
        n->precompClear = precomp;
        n->playConfig.precompFlags = precomp;
        if (n->type == Node::PLAY && silentPlay(*n, rate)) break;
        record = n->playConfig;
        recordPlayConfig(n);
        break;
      case Node::BRANCH: {
        n->rate = rate;
        std::vector<NodePtr> ends;
        for (const NodePtr& arm : n->children) {
          if (!arm) continue;
          PlayConfig armRecord = record;
          std::int32_t armRate = rate;
          std::int32_t armPrecomp = precomp;
          propagateChain(arm, armRecord, armRate, armPrecomp);
          ends.push_back(detail::lastOfChain(arm));
        }
        if (ends.empty()) {
          n->precompClear = precomp;
          break;
        }
        const bool againstBefore = n->planMarks[1];
        const PlayConfig reference = againstBefore ? record : ends.front()->plannerPlayConfig;
        const std::int32_t referenceFlags = againstBefore ? precomp : ends.front()->precompClear;
        bool recordsAgree = !isReset(reference);
        bool flagsAgree = true;
        for (const NodePtr& end : ends) {
          recordsAgree = recordsAgree && sameConfig(end->plannerPlayConfig, reference);
          flagsAgree = flagsAgree && end->precompClear == referenceFlags;
        }
        record = recordsAgree ? reference : PlayConfig{};
        n->playConfig = record;
        precomp = referenceFlags;
        if (!flagsAgree && !precompSetBeforeUse(n->next)) throw QVAWGCompilerException(ErrorMessages::format(191));
        n->precompClear = precomp;
        break;
      }
      case Node::LOOP:
        n->playConfig = record;
        n->plannerPlayConfig = record;
        n->rate = rate;
        n->precompClear = precomp;
        if (n->body) {
          PlayConfig bodyRecord = record;
          std::int32_t bodyRate = rate;
          std::int32_t bodyPrecomp = precomp;
          propagateChain(n->body, bodyRecord, bodyRate, bodyPrecomp);
          const NodePtr end = detail::lastOfChain(n->body);
          // A test that plays runs once more after the last round, from the state before the
          // loop or at the body's end: what it leaves is not known, so the next play says its own.
          record = n->lastTestPlays ? PlayConfig{} : end->playConfig;
          n->playConfig = record;
          rate = end->rate;
          if (end->precompClear != precomp) {
            if (!precompSetBeforeUse(n->body) || !precompSetBeforeUse(n->next)) {
              throw QVAWGCompilerException(ErrorMessages::format(192));
            }
            precomp = end->precompClear;
          }
        }
        break;
      case Node::RATE:
        n->playConfig = record;
        rate = n->rate;
        n->precompClear = precomp;
        break;
      case Node::SETPRECOMP:
        n->playConfig = record;
        n->rate = rate;
        precomp = n->precompClear;
        break;
      default:
        n->playConfig = record;
        n->rate = rate;
        n->precompClear = precomp;
        break;
    }
    n->plannerPlayConfig = record;
  }
}

void Prefetch::recordPlayConfig(const NodePtr& node) {
  if (node->type != Node::PLAY) return;
  if (firstPlayConfig.channelMask == -1) {
    firstPlayConfig = node->playConfig;
    firstPlayNode = node;
    uniformPlayConfig = true;
  } else if (!sameConfig(node->playConfig, firstPlayConfig)) {
    uniformPlayConfig = false;
  }
}

bool Prefetch::precompSetBeforeUse(const NodePtr& head) {
  bool set = false;
  for (NodePtr n = head; n; n = n->next) {
    if (n->type == Node::SETPRECOMP) set = true;
    else if (n->type == Node::PLAY || n->type == Node::BRANCH || n->type == Node::LOOP) return set;
  }
  return true;
}

bool Prefetch::needsPlayConfig(const Node& x) const {
  if (silentPlay(x, x.rate)) return false;
  const Node* from = &x;
  const Node* stop = nullptr;
  bool passedLoop = false;
  for (NodePtr a = x.parent.lock(); a; a = a->parent.lock()) {
    if (a->type == Node::LOOP) {
      if (differs(x, *a)) return true;
      if (a->body.get() != from) {
        passedLoop = true;
        if (a->runsAtLeastOnce) {
          stop = a.get();
          break;
        }
      }
    } else if (a->type == Node::PLAY) {
      stop = a.get();
      break;
    }
    from = a.get();
  }
  if (stop && passedLoop) return differs(x, *stop);

  const NodePtr p = x.parent.lock();
  if (!p) return true;
  if (p->next.get() == &x) return differs(x, *p);
  if (p->body.get() == &x) {
    if (differs(x, *p)) return true;
    const NodePtr q = p->parent.lock();
    if (q && q->next == p) return differs(x, *q);
    return needsPlayConfig(*p);
  }
  for (const NodePtr& child : p->children) {
    if (child.get() != &x) continue;
    // Up to the sequence that holds the branch: the record in force where it starts.
    NodePtr c = p;
    for (NodePtr q = c->parent.lock(); q; c = q, q = c->parent.lock()) {
      if (q->next == c) return differs(x, *q);
      if (q->body == c) {
        if (differs(x, *q)) return true;
        const NodePtr above = q->parent.lock();
        return !above || differs(x, *above);
      }
    }
    return true;
  }
  return true;
}

std::int32_t Prefetch::combinedMask() const {
  std::uint32_t mask = 0;
  for (const PlayConfig& record : emittedPlayConfigs) mask |= ~static_cast<std::uint32_t>(record.playMask);
  return static_cast<std::int32_t>(mask);
}

bool Prefetch::anyEntryFlagged() const {
  for (const PlayConfig& record : emittedPlayConfigs)
    if (record.copyChannels) return true;
  return false;
}

}  // namespace quvane::kadrel
