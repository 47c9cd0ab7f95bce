#include "quvane/kadrel_planner/prefetch.hpp"

#include <iomanip>
#include <iostream>
#include <ostream>
#include <string>
#include <variant>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_waves/cache_memory.hpp"
#include "quvane/kadrel_waves/waveform.hpp"
#include "tree_walk.hpp"

namespace quvane::kadrel {

Prefetch::Prefetch(const AWGCompilerConfig& config, const DeviceConstants& device,
                   std::shared_ptr<AsmCommands> asmCommands, std::shared_ptr<Resources> resources,
                   WarningCallback warningCallback)
    : config(config),
      device(device),
      asmCommands(std::move(asmCommands)),
      resources(std::move(resources)),
      cache(std::make_shared<Cache>(device.waveformMemorySize, device.cacheGranularity,
                                    config.noWaveformCache)),
      warningCallback(std::move(warningCallback)) {
  // Checked here: a count that merely fits the size type would only fail inside the allocator.
  if (config.coreCount > waveformLists.max_size()) {
    throw std::length_error("channel group count " + std::to_string(config.coreCount) + " too large");
  }
  waveformLists.resize(config.coreCount);
}

Prefetch::~Prefetch() = default;

std::size_t Prefetch::registerSlot() const { return config.noWaveformCache ? 0 : 1; }

void Prefetch::buildTree(const NodePtr& program, AsmList::Asm& loadEntry) {
  auto load = std::make_shared<Node>();
  load->type = Node::LOAD;
  load->asmId = loadEntry.id;
  loadEntry.node = load;
  load->next = program;
  root = load;
  root->cacheFree = static_cast<std::int32_t>(cache->getSize());

  detail::walkTree(root, [](const NodePtr& node, detail::NodeStack& stack) {
    if (node->next) {
      node->next->parent = node;
      stack.push_back(node->next);
    }
    for (const NodePtr& child : node->children) {
      if (!child) continue;
      child->parent = node;
      stack.push_back(child);
    }
    if (node->body) {
      node->body->parent = node;
      stack.push_back(node->body);
    }
  });
}

void Prefetch::simplifyTree() {
  if (!root) return;
  resolveLoads(root);
  computeBranchWidths(root);
  splitLargeWaveforms(root);
}

std::uint32_t Prefetch::waveformBytes(const Waveform& waveform) {
  const DeviceConstants& constants = *waveform.deviceConstants;
  const auto length = static_cast<std::uint32_t>(waveform.signal.length);
  std::uint64_t aligned = 0;
  if (length != 0) {
    const std::uint64_t granularity = constants.waveformGranularity;
    aligned = granularity == 0 ? length : (length + granularity - 1) / granularity * granularity;
    aligned = std::max<std::uint64_t>(aligned, constants.minWaveformLength);
  }
  const std::uint64_t bits = aligned * waveform.signal.channels * constants.sampleBits;
  return static_cast<std::uint32_t>((bits + 7) / 8);
}

std::uint32_t Prefetch::memoryBalance(const Node& node) {
  std::uint32_t balance = 0;
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node& x = *stack.back();
    stack.pop_back();
    if (x.wave && (x.type == Node::LOAD || (x.type == Node::PLAY && x.planState != 0))) {
      const std::uint32_t size =
          x.argValue != 0 ? static_cast<std::uint32_t>(x.argValue) * x.wave->signal.channels
                          : waveformBytes(*x.wave);
      const std::uint32_t share = size / static_cast<std::uint32_t>(x.partCount);
      balance += x.type == Node::LOAD ? share : 0u - share;
    }
    if (x.next) stack.push_back(x.next.get());
    if (x.body) stack.push_back(x.body.get());
    for (const NodePtr& child : x.children)
      if (child) stack.push_back(child.get());
  }
  return balance;
}

void Prefetch::printTree(const NodePtr& node, std::int32_t indentation) const {
  printTree(std::cout, node, indentation);
}

namespace {

// A pending piece of the dump: a node with its indentation, or a finished text.
using DumpItem = std::variant<std::pair<const Node*, std::int32_t>, std::string>;

std::string blanks(std::int32_t count) { return std::string(count > 0 ? static_cast<std::size_t>(count) : 0, ' '); }

const std::string& nameOf(const Node& node) {
  static const std::string none;
  return node.wave ? node.wave->name : none;
}

void writeAt(std::ostream& out, const std::shared_ptr<CachePointer>& pointer) {
  if (pointer) out << " @ " << pointer->position;
}

}  // namespace

void Prefetch::printTree(std::ostream& out, const NodePtr& node, std::int32_t indentation) const {
  const Node* start = node ? node.get() : root.get();
  if (!start) return;
  // Left as found: a hexadecimal mode that outlived the dump would turn every later number on
  // the stream (listing, timing report) into hexadecimal.
  const std::ios_base::fmtflags flags = out.flags();
  const char fill = out.fill();
  out << std::hex << std::setfill(' ');
  const std::size_t slot = registerSlot();

  std::vector<DumpItem> stack{std::make_pair(start, indentation)};
  while (!stack.empty()) {
    DumpItem item = std::move(stack.back());
    stack.pop_back();
    if (auto* text = std::get_if<std::string>(&item)) {
      out << *text;
      continue;
    }
    const auto [x, indent] = std::get<std::pair<const Node*, std::int32_t>>(item);
    out << "[" << std::setw(8) << x->playConfig.playMask << "]" << blanks(indent);
    const auto unsignedOf = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };
    switch (x->type) {
      case Node::LOAD:
        if (x->wave) {
          out << "load " << nameOf(*x) << " (" << unsignedOf(x->partCount) << ")";
          writeAt(out, x->cachePointer);
          out << " with R" << x->registers[slot] << " asmID " << x->asmId;
          if (!x->referrers.empty()) {
            out << " pointing to asmID ";
            for (const auto& user : x->referrers)
              if (const NodePtr u = user.lock()) out << u->asmId << " ";
          }
          out << "(" << memoryBalance(*x) << "," << unsignedOf(x->cacheFree) << ")\n";
        } else {
          out << "load asmID " << x->asmId << "\n";
        }
        break;
      case Node::PLAY:
      case Node::TABLE:
        if (x->wave) {
          out << (x->type == Node::PLAY ? "play " : "table ") << nameOf(*x) << " ("
              << unsignedOf(x->partCount) << ")";
          writeAt(out, x->cachePointer);
          if (const NodePtr load = x->loadNode.lock()) {
            writeAt(out, load->cachePointer);
            out << " (load-asmID " << load->asmId << ")";
          }
          out << " with R" << x->registers[slot] << " asmID " << x->asmId << " rate " << x->playConfig.rate
              << " globalRate " << x->rate << " precompFlags " << x->playConfig.precompFlags << "\n";
        } else {
          out << (x->type == Node::PLAY ? "play\n" : "table\n");
        }
        break;
      case Node::PLAINLOAD:
        if (x->wave) {
          out << "plainload " << nameOf(*x) << " (" << unsignedOf(x->partCount) << ")" << " with R"
              << x->registers[slot] << " asmID " << x->asmId << "\n";
        } else {
          out << "plainload asmID " << x->asmId << "\n";
        }
        break;
      case Node::BRANCH: {
        if (x->next) stack.emplace_back(std::make_pair(x->next.get(), indent));
        // Pushed in reverse so that the first arm comes out first.
        std::int32_t position = static_cast<std::int32_t>(x->children.size());
        for (auto arm = x->children.rbegin(); arm != x->children.rend(); ++arm) {
          --position;
          if (!*arm) continue;
          stack.emplace_back(std::make_pair(arm->get(), indent + 2));
          stack.emplace_back((position > 0 ? blanks(10) + blanks(indent) : std::string()) + "branch\n");
        }
        continue;
      }
      case Node::LOOP:
        if (x->next) stack.emplace_back(std::make_pair(x->next.get(), indent));
        if (x->body) {
          stack.emplace_back(std::make_pair(x->body.get(), indent + 2));
          out << "loop\n";
        }
        continue;
      case Node::SETVAR: out << "setvar  R" << x->argRegister << " asmID " << x->asmId << "\n"; break;
      case Node::RATE: out << "rate " << x->rate << "\n"; break;
      case Node::LOCK: out << "lock " << nameOf(*x) << "\n"; break;
      case Node::UNLOCK: out << "unlock " << nameOf(*x) << "\n"; break;
      case Node::SYNC_TARVOK: out << "sync_tarvok\n"; break;
      case Node::WTRIG: out << "wtrig " << x->wtrigValue << "\n"; break;
      case Node::DUMMYPLAY: out << "dummyPlay asmID " << x->asmId << "\n"; break;
      case Node::SETPRECOMP: out << "setPrecomp " << x->playConfig.precompFlags << "\n"; break;
      case Node::SYNC_BELMIR: out << "sync_belmir asmID " << x->asmId << "\n"; break;
      case Node::AWG_READY: out << "awg_ready asmID " << x->asmId << "\n"; break;
      default: continue;  // the prefix alone; this sequence ends here
    }
    if (x->next) stack.emplace_back(std::make_pair(x->next.get(), indent));
  }
  out.flags(flags);
  out.fill(fill);
}

}  // namespace quvane::kadrel
