#include "quvane/kadrel/node.hpp"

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
