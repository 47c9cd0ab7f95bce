#include "quvane/kadrel_backend/timing_report.hpp"

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "quvane/kadrel_front/device_constants.hpp"

namespace quvane::kadrel {

namespace {

// Per thread so that compilations on different threads draw ids without a lock.
thread_local int32_t linkCounter = 0;

int32_t nextLinkId() {
  // Wraps instead of overflowing: the counter is never reset while the thread lives.
  linkCounter = static_cast<int32_t>(static_cast<uint32_t>(linkCounter) + 1u);
  return linkCounter;
}

// After this many merges a step is known well enough; the simulation stops following it.
constexpr int32_t mergesWanted = 4;

bool merge(TimingReport::Link& link, const Delay& delay) {
  const auto kind = static_cast<uint32_t>(delay.kind);
  if (link.min == -1) {
    link.kind = kind;
    link.min = delay.min;
    link.max = delay.max;
    link.count = 1;
    return true;
  }
  if (link.kind == kind && link.min == delay.min && link.max == delay.max) {
    // Same delay again: nothing to widen.
  } else if (link.kind == delayAtLeast || kind == delayAtLeast) {
    link.kind = delayAtLeast;
    link.min = std::min(link.min, delay.min);
  } else {
    link.kind = delayRange;
    link.max = std::max({link.min, delay.min, link.max, delay.max});
    link.min = std::min(link.min, delay.min);
  }
  const bool goOn = link.count < mergesWanted;
  ++link.count;
  return goOn;
}

void clearDelay(TimingReport::Link& link) {
  link.min = 0;
  link.max = 0;
  link.kind = delayExact;
  link.count = 0;
}

const char* elementTypeText(int32_t type) {
  static constexpr const char* names[] = {"inst", "cond", "func", "start", "end", "join"};
  return type >= 0 && type < 6 ? names[type] : "none";
}

void putText(boost::property_tree::ptree& node, const char* key, const std::string& text) {
  // push_back, not put: put would read a dot in the key as a path separator.
  node.push_back({key, boost::property_tree::ptree(text)});
}

std::string writeJson(const boost::property_tree::ptree& tree, bool pretty) {
  std::ostringstream text;
  boost::property_tree::write_json(text, tree, pretty);
  std::string json = text.str();
  // The writer ends both forms with a line break; the compact form goes into the image
  // without white space outside strings.
  if (!pretty && !json.empty() && json.back() == '\n') {
    json.pop_back();
  }
  return json;
}

}  // namespace

TimingReport::TimingReport(const DeviceConstants& constants) : constants_(constants) {}

void TimingReport::addElement(const Element& element) {
  if (paused()) {
    return;
  }
  if (elementIds_.insert(element.id).second) {
    elements_.push_back(element);
  }
}

void TimingReport::countIncoming(int32_t target, int32_t change) {
  const int32_t count = incoming_[target] += change;
  if (count == 0) {
    incoming_.erase(target);
  }
}

void TimingReport::removeElement(int32_t id) {
  if (paused() || elements_.empty() || elements_.back().id < id) {
    return;
  }
  if (elementIds_.erase(id) != 0) {
    // Mostly the element added last.
    const auto found = std::find_if(elements_.rbegin(), elements_.rend(),
                                    [&](const Element& e) { return e.id == id; });
    elements_.erase(std::next(found).base());
  }
  std::erase_if(openLinks_, [&](const Link& link) { return link.source == id; });
  const auto incoming = incoming_.find(id);
  if (incoming == incoming_.end()) {
    return;
  }
  // Walking from the back leaves the link nearest the front on top of the stack, so the next
  // closeLink ends that one first. The links into an element are counted and lie near the back,
  // so the walk ends once it has met them all instead of running to the program's first link.
  int32_t remaining = incoming->second;
  for (size_t i = links_.size(); remaining > 0 && i-- > 0;) {
    if (links_[i].target == id) {
      --remaining;
      Link reopened = links_[i];
      reopened.target = 0;
      openLinks_.push_back(reopened);
      links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
      linksBySourceValid_ = false;
    }
  }
  incoming_.erase(id);
}

// The links by where they leave and where they arrive, kept through a batch of splices so that
// each splice looks at its own links only; links taken out are marked, and the list is closed up
// once at the end, in order.
struct TimingReport::SpliceIndex {
  std::unordered_map<int32_t, std::vector<uint32_t>> leaving;
  std::unordered_map<int32_t, std::vector<uint32_t>> arriving;
  std::vector<bool> erased;

  explicit SpliceIndex(const std::vector<Link>& links) : erased(links.size(), false) {
    for (uint32_t i = 0; i < links.size(); ++i) {
      leaving[links[i].source].push_back(i);
      arriving[links[i].target].push_back(i);
    }
  }

  /// The links still arriving at `id`.
  std::vector<uint32_t>& liveArriving(int32_t id) {
    std::vector<uint32_t>& in = arriving[id];
    std::erase_if(in, [this](uint32_t i) { return erased[i]; });
    return in;
  }
};

// While anything arrives at the element, the first link leaving it takes every arriving link to
// its own target and goes; links leaving it with nothing arriving stay.
void TimingReport::spliceOut(int32_t id, SpliceIndex& index) {
  const auto out = index.leaving.find(id);
  if (out == index.leaving.end()) return;
  const std::vector<uint32_t>& outgoing = out->second;
  for (const uint32_t first : outgoing) {
    if (index.erased[first]) continue;
    std::vector<uint32_t> arriving = std::move(index.liveArriving(id));
    index.arriving[id].clear();
    if (arriving.empty()) return;
    const int32_t onward = links_[first].target;
    if (onward == id) {
      // A link back to the element itself: what arrives stays, less that link.
      index.erased[first] = true;
      index.arriving[id] = std::move(arriving);
      continue;
    }
    for (const uint32_t i : arriving) links_[i].target = onward;
    std::vector<uint32_t>& into = index.arriving[onward];
    into.insert(into.end(), arriving.begin(), arriving.end());
    index.erased[first] = true;
    return;
  }
}

void TimingReport::removeElementsContaining(const std::string& text) {
  const auto matches = [&text](const Element& element) { return element.scope.find(text) != std::string::npos; };
  if (std::none_of(elements_.begin(), elements_.end(), matches)) return;
  SpliceIndex index(links_);
  for (const Element& element : elements_) {
    if (matches(element)) spliceOut(element.id, index);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < links_.size(); ++i) {
    if (index.erased[i]) continue;
    if (kept != i) links_[kept] = std::move(links_[i]);
    ++kept;
  }
  links_.resize(kept);
  linksBySourceValid_ = false;
  incoming_.clear();
  for (const Link& link : links_) ++incoming_[link.target];
  for (const Element& element : elements_) {
    if (matches(element)) elementIds_.erase(element.id);
  }
  std::erase_if(elements_, matches);
}

int32_t TimingReport::openLink(const Element& source, const std::string& label, uint8_t never) {
  if (paused()) {
    return 0;
  }
  Link link;
  link.id = nextLinkId();
  link.source = source.id;
  link.label = label;
  link.never = never;
  openLinks_.push_back(std::move(link));
  return openLinks_.back().id;
}

void TimingReport::closeLink(const Element& target, uint8_t never) {
  if (paused() || openLinks_.empty()) {
    return;
  }
  Link link = std::move(openLinks_.back());
  openLinks_.pop_back();
  link.target = target.id;
  link.never |= never;
  countIncoming(link.target, 1);
  links_.push_back(std::move(link));
  linksBySourceValid_ = false;
}

void TimingReport::setLinkLabel(int32_t id, const std::string& label) {
  // Link ids are unique, and the link named is mostly one closed last.
  for (auto link = links_.rbegin(); link != links_.rend(); ++link) {
    if (link->id == id) {
      link->label = label;
      return;
    }
  }
}

const std::vector<uint32_t>& TimingReport::linksFrom(int32_t source) {
  if (!linksBySourceValid_) {
    linksBySource_.clear();
    for (size_t i = 0; i < links_.size(); ++i) linksBySource_[links_[i].source].push_back(static_cast<uint32_t>(i));
    linksBySourceValid_ = true;
  }
  static const std::vector<uint32_t> none;
  const auto found = linksBySource_.find(source);
  return found == linksBySource_.end() ? none : found->second;
}

TimingReport::Link* TimingReport::directLink(int32_t source, int32_t target) {
  for (const uint32_t i : linksFrom(source)) {
    if (links_[i].target == target) return &links_[i];
  }
  return nullptr;
}

std::optional<bool> TimingReport::walk(int32_t source, int32_t target, const Delay& delay,
                                       std::vector<int32_t>& visited, bool backward) {
  // Follows taken links from source until one reaches target; the links passed on the way
  // lie inside the step, so their own delays are cleared. At each element the first link in
  // the walk's direction that reaches the target or an element not yet passed is taken.
  std::unordered_set<int32_t> passed(visited.begin(), visited.end());
  for (int32_t current = source;;) {
    const std::vector<uint32_t>& from = linksFrom(current);
    Link* onward = nullptr;
    for (size_t k = 0; k < from.size(); ++k) {
      Link& link = links_[from[backward ? from.size() - 1 - k : k]];
      if (link.never != 0) continue;
      if (link.target == target) return merge(link, delay);
      if (!passed.contains(link.target)) {
        onward = &link;
        break;
      }
    }
    if (!onward) return std::nullopt;
    clearDelay(*onward);
    visited.push_back(onward->target);
    passed.insert(onward->target);
    current = onward->target;
  }
}

bool TimingReport::addDelay(int32_t source, int32_t target, const Delay& delay) {
  if (Link* link = directLink(source, target)) {
    return merge(*link, delay);
  }
  std::vector<int32_t> visited{source};
  if (auto merged = walk(source, target, delay, visited, false)) {
    return *merged;
  }
  // The links of a forward walk that led nowhere are marked as never taken.
  for (size_t i = 0; i + 1 < visited.size(); ++i) {
    if (Link* link = directLink(visited[i], visited[i + 1])) {
      merge(*link, {-1, 0, delayExact});
    }
  }
  visited.clear();
  return walk(source, target, delay, visited, true).value_or(false);
}

void TimingReport::pause() { ++pauseCount_; }

void TimingReport::resume() {
  if (pauseCount_ > 0) {
    --pauseCount_;
  }
}

std::string TimingReport::formatDelay(int64_t cycles) const {
  return formatCycles(cycles, constants_.cyclePicoseconds());
}

boost::property_tree::ptree TimingReport::toPtree() const {
  using boost::property_tree::ptree;
  const int32_t picoseconds = constants_.cyclePicoseconds();
  ptree elements;
  for (const Element& element : elements_) {
    ptree node;
    putText(node, "id", std::to_string(element.id));
    putText(node, "code", element.code);
    putText(node, "lineNr", std::to_string(element.lineNr));
    putText(node, "type", elementTypeText(element.type));
    putText(node, "scope", element.scope);
    elements.push_back({"", std::move(node)});
  }
  ptree links;
  for (const Link& link : links_) {
    ptree node;
    putText(node, "source", std::to_string(link.source));
    putText(node, "target", std::to_string(link.target));
    if (auto text = delayText(link.min, link.max, link.kind, picoseconds)) {
      putText(node, "delay", *text);
    }
    putText(node, "label", link.label);
    putText(node, "never", link.never != 0 || link.min < 0 ? "true" : "false");
    links.push_back({"", std::move(node)});
  }
  ptree root;
  root.push_back({"elements", std::move(elements)});
  root.push_back({"links", std::move(links)});
  return root;
}

std::string TimingReport::toJsonPretty() const { return writeJson(toPtree(), true); }

std::string TimingReport::toJsonCompact() const { return writeJson(toPtree(), false); }

}  // namespace quvane::kadrel
