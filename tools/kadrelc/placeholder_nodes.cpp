#include "placeholder_nodes.hpp"

#include <cstdio>
#include <string>

#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/play_word.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace kadrelc {

namespace {

using quvane::kadrel::Node;

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// The generated name, its shape and what an index assignment stored in it.
std::string waveText(const Node& node) {
  if (!node.wave) return " wave=-";
  const auto& w = *node.wave;
  std::string text = " wave=" + w.name + "(" + std::to_string(w.signal.channels) + "x" +
                     std::to_string(w.signal.length) + ")";
  if (w.index >= 0) text += " index=" + std::to_string(w.index) + " indexWord=" + hex(w.playConfig, 8);
  return text;
}

std::string playText(const Node& node) {
  const auto& p = node.playConfig;
  return " word=" + hex(quvane::kadrel::playWordOf(p), 8) + " rate=" + std::to_string(p.rate) +
         " mask=" + hex(static_cast<std::uint32_t>(p.playMask), 4) + " channels=" + std::to_string(p.channelMask) +
         " aux=" + std::to_string(p.copyChannels) + " now=" + std::to_string(p.option) +
         " hold=" + std::to_string(p.hold) + " trigger=" + std::to_string(p.playMode);
}

}  // namespace

void printPlaceholderNodes(const std::vector<quvane::kadrel::AsmList::Asm>& list, std::ostream& out) {
  for (const auto& entry : list) {
    if (!entry.node) continue;
    const Node& node = *entry.node;
    out << "node " << entry.line << " " << Node::typeToString(node.type);
    switch (node.type) {
      case Node::PLAY:
        out << waveText(node) << playText(node) << " offsetReg=" << node.argRegister << " length=" << node.argValue
            << " lengthReg=" << node.argExtra;
        break;
      case Node::TABLE:
        out << " dio=" << node.tableIndex << waveText(node) << playText(node) << " length=" << node.argValue;
        break;
      case Node::PLAINLOAD:
        out << waveText(node) << " reg=" << node.argRegister << " length=" << node.argValue;
        break;
      case Node::LOAD:
      case Node::LOCK:
      case Node::UNLOCK:
        out << waveText(node);
        break;
      case Node::SETVAR:
        out << " reg=" << node.argRegister;
        break;
      case Node::RATE:
        out << " rate=" << node.rate;
        break;
      case Node::SETPRECOMP:
        out << " clear=" << node.precompClear;
        break;
      default:
        break;
    }
    if (node.next) out << " next=" << Node::typeToString(node.next->type);
    out << "\n";
  }
}

}  // namespace kadrelc
