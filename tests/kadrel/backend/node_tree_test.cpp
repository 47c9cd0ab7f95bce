#include <gtest/gtest.h>

#include "quvane/kadrel_front/node.hpp"

namespace quvane::kadrel {
namespace {

std::shared_ptr<Node> node(int32_t id, int32_t type = Node::PLAY) {
  auto n = std::make_shared<Node>();
  n->asmId = id;
  n->type = type;
  return n;
}

void link(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& next) {
  parent->next = next;
  next->parent = parent;
}

TEST(NodeTreeTest, RemovingAChainNodeLetsItsSuccessorMoveUp) {
  auto a = node(1), b = node(2), c = node(3);
  link(a, b);
  link(b, c);
  std::shared_ptr<Node> handle = b;
  Node::removeFromTree(handle);
  EXPECT_FALSE(handle);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->parent.lock(), a);
  EXPECT_FALSE(b->next);
}

TEST(NodeTreeTest, RemovingABranchArm) {
  auto branch = node(1, Node::BRANCH), after = node(9);
  auto first = node(2), second = node(3), successor = node(4), last = node(5);
  link(branch, after);
  for (const auto& arm : {first, second, last}) {
    branch->children.push_back(arm);
    arm->parent = branch;
  }
  link(second, successor);

  std::shared_ptr<Node> handle = second;
  Node::removeFromTree(handle);
  EXPECT_EQ(branch->children, (std::list<std::shared_ptr<Node>>{first, successor, last}));
  EXPECT_EQ(successor->parent.lock(), branch);
  EXPECT_EQ(branch->next, after);

  handle = last;
  Node::removeFromTree(handle);
  EXPECT_EQ(branch->children, (std::list<std::shared_ptr<Node>>{first, successor}));
}

TEST(NodeTreeTest, RemovingALoopDetachesItsBodyAndTheBranchItsArms) {
  auto root = node(0, Node::LOAD), loop = node(1, Node::LOOP), body = node(2), inner = node(3, Node::BRANCH);
  auto arm = node(4), armNext = node(5);
  link(root, loop);
  loop->body = body;
  body->parent = loop;
  link(body, inner);
  inner->children.push_back(arm);
  arm->parent = inner;
  link(arm, armNext);

  std::shared_ptr<Node> handle = loop;
  Node::removeFromTree(handle);
  EXPECT_FALSE(root->next);  // the loop had no successor: the link is emptied
  // The body was removed in turn: its successor took its place under the loop.
  EXPECT_EQ(loop->body, inner);
  EXPECT_EQ(inner->parent.lock(), loop);

  handle = inner;
  Node::removeFromTree(handle);
  EXPECT_FALSE(loop->body);
  // Arms are emptied in place before they are removed, so the emptied slot stays.
  EXPECT_EQ(inner->children, (std::list<std::shared_ptr<Node>>{nullptr}));
  EXPECT_FALSE(arm->next);
}

TEST(NodeTreeTest, ReplaceChildPicksTheLinkThatHoldsTheChild) {
  auto parent = node(1, Node::LOOP), child = node(2), other = node(3);
  parent->body = child;
  Node::replaceChild(parent, child, other);
  EXPECT_EQ(parent->body, other);
  EXPECT_EQ(other->parent.lock(), parent);

  // A branch node's body is not looked at, and a missing arm changes nothing.
  auto branch = node(4, Node::BRANCH), stray = node(5);
  branch->body = child;
  branch->children.push_back(other);
  Node::replaceChild(branch, child, stray);
  EXPECT_EQ(branch->body, child);
  EXPECT_EQ(branch->children.size(), 1u);
  EXPECT_EQ(stray->parent.lock(), branch);  // the replacement still names the parent

  Node::replaceChild(nullptr, child, other);  // no parent: nothing happens
  EXPECT_EQ(other->parent.lock(), parent);
}

TEST(NodeTreeTest, RemovingThroughTheParentsOwnLinkKeepsTheSuccessor) {
  auto a = node(1), b = node(2), c = node(3);
  link(a, b);
  link(b, c);
  Node::removeFromTree(a->next);
  EXPECT_EQ(a->next, c);
  std::shared_ptr<Node> empty;
  Node::removeFromTree(empty);  // nothing to do
}

}  // namespace
}  // namespace quvane::kadrel
