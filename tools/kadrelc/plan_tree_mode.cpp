#include "plan_tree_mode.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/json.hpp>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/instruction_set.hpp"
#include "quvane/kadrel_planner/prefetch.hpp"
#include "quvane/kadrel_waves/waveform.hpp"
#include "records_mode.hpp"

namespace kadrelc {

namespace json = boost::json;
using quvane::kadrel::Node;
using quvane::kadrel::PlayConfig;
using quvane::kadrel::Prefetch;
using quvane::kadrel::Waveform;

namespace {

std::int64_t number(const json::object& o, const char* key, std::int64_t fallback) {
  const json::value* v = o.if_contains(key);
  if (!v) return fallback;
  if (!v->is_int64()) throw std::runtime_error(std::string(key) + ": not an integer");
  return v->as_int64();
}

bool flag(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (v && !v->is_bool()) throw std::runtime_error(std::string(key) + ": not a boolean");
  return v && v->as_bool();
}

std::int32_t typeCode(const json::value& v) {
  static const std::map<std::string, std::int32_t> codes = {
      {"load", Node::LOAD}, {"play", Node::PLAY}, {"branch", Node::BRANCH}, {"loop", Node::LOOP},
      {"setvar", Node::SETVAR}, {"rate", Node::RATE}, {"lock", Node::LOCK}, {"unlock", Node::UNLOCK},
      {"sync_tarvok", Node::SYNC_TARVOK}, {"table", Node::TABLE}, {"wtrig", Node::WTRIG},
      {"dummyPlay", Node::DUMMYPLAY}, {"setPrecomp", Node::SETPRECOMP}, {"sync_belmir", Node::SYNC_BELMIR},
      {"plainload", Node::PLAINLOAD}, {"awg_ready", Node::AWG_READY}};
  if (v.is_int64()) return static_cast<std::int32_t>(v.as_int64());
  if (!v.is_string()) throw std::runtime_error("type: neither a name nor a number");
  const auto it = codes.find(std::string(v.as_string()));
  if (it == codes.end()) throw std::runtime_error("type: unknown name " + std::string(v.as_string()));
  return it->second;
}

// Builds the nodes of a case. Every node is also kept here, as the placeholders of a compile
// keep theirs, so that nodes taken out of the tree stay alive.
class TreeReader {
 public:
  explicit TreeReader(const std::map<std::string, std::shared_ptr<Waveform>>& waves) : waves_(waves) {}

  std::shared_ptr<Node> chain(const json::value& list) {
    if (!list.is_array()) throw std::runtime_error("a sequence must be a JSON list");
    std::shared_ptr<Node> head, tail;
    for (const json::value& item : list.as_array()) {
      std::shared_ptr<Node> node = read(item);
      (tail ? tail->next : head) = node;
      tail = node;
    }
    return head;
  }

  /// Play and load links named by "load" ids, once every node exists.
  void linkLoads() {
    for (const auto& [user, name] : loadLinks_) {
      const auto it = labelled_.find(name);
      if (it == labelled_.end()) throw std::runtime_error("load: no node with id " + name);
      user->loadNode = it->second;
      it->second->referrers.push_back(user);
    }
  }

  const std::vector<std::pair<std::string, std::shared_ptr<Node>>>& labelled() const { return order_; }
  const std::vector<std::shared_ptr<Node>>& nodes() const { return kept_; }

 private:
  std::shared_ptr<Waveform> wave(const json::value& name) const {
    if (!name.is_string()) throw std::runtime_error("wave: not a name");
    const auto it = waves_.find(std::string(name.as_string()));
    if (it == waves_.end()) throw std::runtime_error("wave: unknown " + std::string(name.as_string()));
    return it->second;
  }

  std::shared_ptr<Node> read(const json::value& item) {
    if (!item.is_object()) throw std::runtime_error("node: not an object");
    const json::object& o = item.as_object();
    auto node = std::make_shared<Node>();
    kept_.push_back(node);
    const json::value* type = o.if_contains("type");
    if (!type) throw std::runtime_error("node: no type");
    node->type = typeCode(*type);
    // Listed before the nodes inside it, in reading order.
    if (const json::value* id = o.if_contains("id")) {
      if (!id->is_string()) throw std::runtime_error("id: not a name");
      labelled_[std::string(id->as_string())] = node;
      order_.emplace_back(std::string(id->as_string()), node);
    }
    node->asmId = static_cast<std::int32_t>(number(o, "asm", -1));
    if (const json::value* w = o.if_contains("wave")) node->wave = wave(*w);
    node->argValue = static_cast<std::int32_t>(number(o, "playLength", 0));
    node->argRegister = static_cast<std::int32_t>(number(o, "register", -1));
    node->playConfig.noWave = flag(o, "noWave");
    node->playConfig.playMask = static_cast<std::int32_t>(number(o, "outputMask", 0));
    node->playConfig.rate = static_cast<std::int32_t>(number(o, "rate", 0));
    node->playConfig.precompFlags = static_cast<std::int32_t>(number(o, "precompFlags", 0));
    node->rate = static_cast<std::int32_t>(number(o, "globalRate", -1));
    node->wtrigValue = static_cast<std::int32_t>(number(o, "trigger", 0));
    node->planState = static_cast<std::int32_t>(number(o, "cacheState", 3));
    PlayConfig& pc = node->playConfig;
    pc.channelMask = static_cast<std::int32_t>(number(o, "channelMask", pc.channelMask));
    pc.markerBits = static_cast<std::int32_t>(number(o, "markers", 0));
    pc.playMode = static_cast<std::int32_t>(number(o, "modeBits", 0));
    pc.copyChannels = flag(o, "maskRepeat");
    pc.option = flag(o, "useWvfi");
    pc.hold = flag(o, "fixedOutput");
    node->argExtra = static_cast<std::int32_t>(number(o, "lengthRegister", -1));
    node->tableIndex = static_cast<std::int32_t>(number(o, "tableIndex", -1));
    node->precompClear = static_cast<std::int32_t>(number(o, "precomp", 0));
    node->runsAtLeastOnce = flag(o, "loopFlag");
    node->planMarks[1] = flag(o, "hadEmptyAlternative");
    if (const json::value* groups = o.if_contains("groups")) {
      if (!groups->is_array()) throw std::runtime_error("groups: not a list");
      for (const json::value& g : groups->as_array()) node->segments.push_back(g.is_null() ? nullptr : wave(g));
    }
    if (const json::value* alts = o.if_contains("alts")) {
      if (!alts->is_array()) throw std::runtime_error("alts: not a list");
      for (const json::value& arm : alts->as_array()) node->children.push_back(chain(arm));
    }
    if (const json::value* body = o.if_contains("body")) node->body = chain(*body);
    if (const json::value* load = o.if_contains("load")) {
      if (!load->is_string()) throw std::runtime_error("load: not an id");
      loadLinks_.emplace_back(node, std::string(load->as_string()));
    }
    return node;
  }

  const std::map<std::string, std::shared_ptr<Waveform>>& waves_;
  std::vector<std::shared_ptr<Node>> kept_;
  std::map<std::string, std::shared_ptr<Node>> labelled_;
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> order_;
  std::vector<std::pair<std::shared_ptr<Node>, std::string>> loadLinks_;
};

void printWaves(const std::vector<std::shared_ptr<Waveform>>& waves) {
  for (const auto& w : waves) {
    std::cout << "wave " << w->name << " length " << w->signal.length << " samples " << w->signal.samples.size()
              << " markers " << w->signal.markers.size() << " viaCache " << w->viaCache << " fixedAllocation "
              << w->fixedAllocation << "\n";
  }
}

void printLists(Prefetch& prefetch) {
  for (std::size_t i = 0; i < prefetch.waveformLists.size(); ++i) {
    std::cout << "list " << i << ":";
    for (const auto& w : prefetch.getWaveformList(i)) std::cout << " " << w->name;
    std::cout << "\n";
  }
}

void printNodes(const Prefetch& prefetch, const TreeReader& reader) {
  std::cout << "maxBranchWidth " << prefetch.maxBranchWidth << "\n";
  for (const auto& [name, node] : reader.labelled()) {
    const std::shared_ptr<Node> load = node->loadNode.lock();
    std::cout << name << " width " << node->planFlag << " parts " << node->partCount << " R " << node->registers[0]
              << " " << node->registers[1] << " load " << (load ? std::to_string(load->asmId) : "-")
              << " parent " << (node->parent.lock() ? std::to_string(node->parent.lock()->asmId) : "-")
              << " emptyArms " << node->planMarks[1] << "\n";
  }
}

void printPlayConfigs(const Prefetch& prefetch, const TreeReader& reader) {
  std::cout << std::hex;
  for (const auto& [name, node] : reader.labelled()) {
    std::cout << name << " word " << Prefetch::configurationWord(node->playConfig, node->rate) << " active "
              << Prefetch::configurationWord(node->plannerPlayConfig, node->rate) << " globalRate " << node->rate
              << " precomp " << node->precompClear << "\n";
  }
  std::cout << "uniform " << prefetch.uniformPlayConfig << " first "
            << Prefetch::configurationWord(prefetch.firstPlayConfig, -1) << "\n"
            << std::dec;
}

// One placeholder per asm id of the case, in reading order after the root's, as the compiler's
// list holds one per node; the emitted list shows the placeholders by id and the records with
// the scope they were given.
void emitAndPrint(Prefetch& prefetch, const TreeReader& reader, std::int32_t rootAsm) {
  using quvane::kadrel::AsmList;
  std::vector<std::int32_t> ids{rootAsm};
  for (const auto& node : reader.nodes())
    if (node->asmId >= 0 && std::find(ids.begin(), ids.end(), node->asmId) == ids.end()) ids.push_back(node->asmId);
  const std::int32_t highest = *std::max_element(ids.begin(), ids.end());
  // Records made by the factory must not take an id a placeholder carries.
  while (AsmList::Asm::takeId() <= highest) {
  }
  std::vector<AsmList::Asm> list;
  for (std::int32_t id : ids) {
    AsmList::Asm entry;
    entry.id = id;
    entry.line = id;
    entry.elementId = 100 + id;
    list.push_back(entry);
  }
  const std::vector<AsmList::Asm> emitted = prefetch.emitInstructions(list);
  for (const auto& entry : emitted) {
    if (entry.assembler.opcode == quvane::kadrel::opcodes::kPlaceholder) {
      std::cout << "placeholder " << entry.id << "\n";
    } else {
      std::cout << "  " << quvane::kadrel::Assembler::toString(entry.assembler) << "  ; line " << entry.line
                << " scope " << entry.elementId << "\n";
    }
  }
  std::cout << "combinedMask " << std::hex << static_cast<std::uint32_t>(prefetch.combinedMask()) << std::dec
            << " anyEntryFlagged " << prefetch.anyEntryFlagged() << " emitted " << prefetch.emittedPlayConfigs.size()
            << "\n";
}

}  // namespace

int runPlanTreeMode(const std::string& path) {
  using namespace quvane::kadrel;
  json::object doc;
  json::object c;
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::vector<std::shared_ptr<Waveform>> waveList;
  std::map<std::string, std::shared_ptr<Waveform>> waves;
  try {
    // Comments allowed: a case file opens with the driver's arguments as a comment line.
    json::parse_options options;
    options.allow_comments = true;
    const json::value parsed = json::parse(readInput(path), {}, options);
    if (!parsed.is_object()) throw std::runtime_error("the case must be a JSON object");
    doc = parsed.as_object();
    if (const json::value* given = doc.if_contains("config")) c = given->as_object();
    config.deviceType = static_cast<std::uint32_t>(number(c, "device", 1));
    config.noWaveformCache = flag(c, "singleSlot");
    config.fifoPlay = flag(c, "fifo");
    config.coreCount = static_cast<std::uint64_t>(number(c, "groups", 1));
    config.coreIndex = static_cast<std::uint64_t>(number(c, "group", 0));
    constants = getDeviceConstants(config.deviceType);
    // Small memories keep the cases short.
    constants.waveformMemorySize = static_cast<std::uint32_t>(number(c, "memory", constants.waveformMemorySize));
    constants.allocationBlockSize =
        static_cast<std::uint32_t>(number(c, "allocationBlockSize", constants.allocationBlockSize));
    constants.allocationBlockMultiple =
        static_cast<std::uint32_t>(number(c, "allocationBlockMultiple", constants.allocationBlockMultiple));
    constants.largePlayBlocks = static_cast<std::uint32_t>(number(c, "largePlayBlocks", constants.largePlayBlocks));
    constants.cacheGranularity = static_cast<std::uint32_t>(number(c, "cacheGranularity", constants.cacheGranularity));
    for (const json::value& v : doc.contains("waves") ? doc.at("waves").as_array() : json::array()) {
      const json::object& o = v.as_object();
      auto w = std::make_shared<Waveform>(std::string(o.at("name").as_string()), Waveform::originProgram, constants);
      w->signal.channels = static_cast<std::uint16_t>(number(o, "channels", 1));
      w->signal.length = static_cast<std::uint64_t>(number(o, "length", 0));
      w->signal.placeholder = flag(o, "placeholder");
      if (!w->signal.placeholder) {
        w->signal.samples.assign(w->signal.length * w->signal.channels, 1.0);
        w->signal.markers.assign(w->signal.length * w->signal.channels, 1);
      }
      w->minLength = static_cast<std::uint32_t>(number(o, "minLength", w->minLength));
      w->allocationSize = static_cast<std::uint32_t>(number(o, "allocationSize", 0));
      w->fixedAllocation = flag(o, "fixedAllocation");
      w->viaCache = flag(o, "viaCache");
      w->pagesReserved = flag(o, "pagesReserved");
      w->address = static_cast<std::uint32_t>(number(o, "address", 0));
      waves[w->name] = w;
      waveList.push_back(w);
    }
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }

  TreeReader reader(waves);
  std::shared_ptr<Node> program;
  std::vector<std::string> steps;
  try {
    program = reader.chain(doc.contains("tree") ? doc.at("tree") : json::array());
    reader.linkLoads();
    for (const json::value& s : doc.at("steps").as_array()) steps.emplace_back(s.as_string());
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }
  Resources::getRegisterCounter() = static_cast<std::uint32_t>(number(c, "firstRegister", 1));
  const auto warn = [](const std::string& text) { std::cout << "warning: " << text << "\n"; };
  Prefetch prefetch(config, constants, std::make_shared<AsmCommands>(config.deviceType, warn), nullptr, warn);
  AsmList::Asm loadEntry;
  loadEntry.id = static_cast<std::int32_t>(number(c, "rootAsm", 0));
  // Waveforms listed as the simplification would have listed them, for cases that start at "plan".
  if (const json::value* lists = doc.if_contains("lists")) {
    for (std::size_t i = 0; i < lists->as_array().size() && i < prefetch.waveformLists.size(); ++i)
      for (const json::value& name : lists->as_array()[i].as_array())
        prefetch.waveformLists[i].push_back(waves.at(std::string(name.as_string())));
  }
  try {
  for (const std::string& step : steps) {
    if (step == "build") prefetch.buildTree(program, loadEntry);
    else if (step == "resolve") prefetch.resolveLoads(prefetch.root);
    else if (step == "branchWidths") prefetch.computeBranchWidths(prefetch.root);
    else if (step == "split") prefetch.splitLargeWaveforms(prefetch.root);
    else if (step == "simplify") prefetch.simplifyTree();
    else if (step == "flags") prefetch.markWaveformFlags();
    else if (step == "dump") prefetch.printTree(nullptr, 0);
    else if (step == "lists") printLists(prefetch);
    else if (step == "waves") printWaves(waveList);
    else if (step == "nodes") printNodes(prefetch, reader);
    else if (step == "plan") prefetch.plan();
    else if (step == "playConfigs") printPlayConfigs(prefetch, reader);
    else if (step == "emit") emitAndPrint(prefetch, reader, loadEntry.id);
    else {
      std::cerr << "kadrelc: unknown step " << step << "\n";
      return 2;
    }
  }
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kadrelc
