// A node of the program tree: where a load, play, branch, loop and the like sit in the
// instruction stream. Chains link through the successor; a loop keeps its parts under loopBody.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quvane::kadrel {

struct Node {
  enum Type : std::int32_t {
    LOAD = 1, PLAY = 2, BRANCH = 4, LOOP = 8, SETVAR = 16, RATE = 32, LOCK = 64, UNLOCK = 128,
    SYNC_TARVOK = 256, TABLE = 512, WTRIG = 1024, DUMMYPLAY = 2048, SETPRECOMP = 4096,
    SYNC_BELMIR = 8192, PLAINLOAD = 16384, AWG_READY = 32768,
  };

  std::int32_t asmId = -1;
  std::int32_t type = 0;
  std::shared_ptr<Node> successor;
  std::shared_ptr<Node> loopBody;
  // A branch: one entry per path that has a node; whether some path runs none of them.
  std::vector<std::shared_ptr<Node>> children;
  bool hasEmptyPath = false;
  // A loop: whether its body is known to run at least once.
  bool runsAtLeastOnce = false;

  // One-line description used by the instruction-list debug listing.
  static std::string toString(const Node& node);
  // A value with several bits set has no name of its own: "unknown".
  static std::string typeToString(std::int32_t type);
};

}  // namespace quvane::kadrel
