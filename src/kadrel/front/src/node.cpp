#include "quvane/kadrel_front/node.hpp"

#include <sstream>

namespace quvane::kadrel {

std::string Node::typeToString(std::int32_t type) {
  switch (type) {
    case LOAD: return "load";
    case PLAY: return "play";
    case BRANCH: return "branch";
    case LOOP: return "loop";
    case SETVAR: return "setvar";
    case RATE: return "rate";
    case LOCK: return "lock";
    case UNLOCK: return "unlock";
    case SYNC_TARVOK: return "sync_tarvok";
    case TABLE: return "table";
    case WTRIG: return "wtrig";
    case DUMMYPLAY: return "dummyplay";
    case SETPRECOMP: return "setprecomp";
    case SYNC_BELMIR: return "sync_belmir";
    case PLAINLOAD: return "plainload";
    case AWG_READY: return "awg_ready";
    default: return "unknown";
  }
}

std::string Node::toString(const Node& node) {
  std::ostringstream out;
  out << "Node (asm id " << node.asmId << ", type " << typeToString(node.type) << ")";
  return out.str();
}

}  // namespace quvane::kadrel

namespace quvane::kadrel {

void Node::replaceChild(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& oldChild,
                        const std::shared_ptr<Node>& replacement) {
  if (!parent) return;
  if (parent->next == oldChild) {
    parent->next = replacement;
  } else if (parent->type == BRANCH) {
    // The body link of a branch node is never looked at: a branch keeps its arms in children.
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
      if (*it != oldChild) continue;
      if (replacement) *it = replacement;
      else parent->children.erase(it);
      break;
    }
  } else if (parent->body == oldChild) {
    parent->body = replacement;
  }
  if (replacement) replacement->parent = parent;
}

void Node::removeFromTree(std::shared_ptr<Node>& node) {
  if (!node) return;
  // Held apart from the argument, which may be the very link that the unlinking rewrites.
  const std::shared_ptr<Node> self = node;
  if (self->next) {
    if (std::shared_ptr<Node> parent = self->parent.lock()) {
      self->next->parent = parent;
      replaceChild(parent, self, self->next);
    }
    self->next.reset();
  } else if (std::shared_ptr<Node> parent = self->parent.lock()) {
    replaceChild(parent, self, nullptr);
  }
  if (self->body) {
    std::shared_ptr<Node> body = self->body;
    removeFromTree(body);
  }
  for (std::shared_ptr<Node>& child : self->children) {
    if (!child) continue;
    std::shared_ptr<Node> taken = std::move(child);
    child.reset();
    removeFromTree(taken);
  }
  if (node == self) node.reset();
}

void Node::insertBefore(Node& node, const std::shared_ptr<Node>& inserted) {
  const std::shared_ptr<Node> self = node.shared_from_this();
  const std::shared_ptr<Node> owner = self->parent.lock();
  inserted->next = self;
  inserted->parent = owner;
  replaceChild(owner, self, inserted);
  self->parent = inserted;
}

}  // namespace quvane::kadrel
