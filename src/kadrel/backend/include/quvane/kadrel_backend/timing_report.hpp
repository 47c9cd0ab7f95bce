#pragma once

// The program as a graph for display beside its source: elements are the constructs the
// compiler emitted, links the ways control passes between them, each with the time it takes.
// The compiler records the graph while it evaluates; the timing analysis then attaches the
// delays it simulates; the JSON text goes into the image and, on request, to the output.

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quvane/kadrel_backend/delay.hpp"

namespace quvane::kadrel {

struct DeviceConstants;

class TimingReport {
 public:
  struct Element {
    int32_t id = 0;
    int32_t type = 0;  ///< 0 inst, 1 cond, 2 func, 3 start, 4 end, 5 join, other: none
    std::string code;
    std::string scope;
    int32_t lineNr = 0;
  };

  struct Link {
    int32_t id = 0;
    int32_t source = 0;
    int32_t target = 0;  ///< 0 while open
    std::string label;
    int64_t min = -1;  ///< -1: nothing recorded
    int64_t max = 0;
    uint32_t kind = 0;
    int32_t count = 0;
    uint8_t never = 0;
  };

  /// The constants are kept by reference: one cycle's length in picoseconds comes from them.
  explicit TimingReport(const DeviceConstants& constants);
  // A temporary would leave the kept reference dangling.
  explicit TimingReport(DeviceConstants&&) = delete;

  void addElement(const Element& element);
  void removeElement(int32_t id);
  /// Splices every element whose scope contains `text` out of the graph.
  void removeElementsContaining(const std::string& text);

  /// Returns the new link's id, or 0 while recording is paused.
  int32_t openLink(const Element& source, const std::string& label, uint8_t never);
  /// Ends the innermost open link at `target`.
  void closeLink(const Element& target, uint8_t never);
  void setLinkLabel(int32_t id, const std::string& label);

  /// Merges `delay` into the link from source to target, walking over links in between when
  /// there is no direct one. False tells the simulation to end this path: the step has been
  /// recorded often enough or has no place in the graph.
  bool addDelay(int32_t source, int32_t target, const Delay& delay);

  void pause();
  void resume();
  /// While paused, elements and links are not recorded.
  bool paused() const { return pauseCount_ > 0; }

  std::string toJsonPretty() const;
  std::string toJsonCompact() const;
  boost::property_tree::ptree toPtree() const;
  std::string formatDelay(int64_t cycles) const;

  const std::vector<Element>& elements() const { return elements_; }
  /// The closed links in the order of closing.
  const std::vector<Link>& links() const { return links_; }
  /// The open links; the innermost is the last.
  const std::vector<Link>& openLinks() const { return openLinks_; }

 private:
  Link* directLink(int32_t source, int32_t target);
  std::optional<bool> walk(int32_t source, int32_t target, const Delay& delay,
                           std::vector<int32_t>& visited, bool backward);
  /// The positions in links_ of the links leaving `source`, in order.
  const std::vector<uint32_t>& linksFrom(int32_t source);
  struct SpliceIndex;
  void spliceOut(int32_t id, SpliceIndex& index);

  void countIncoming(int32_t target, int32_t change);

  std::vector<Element> elements_;
  // The ids in elements_, and the number of closed links per target, so that adding and removing
  // an element does not search every element and link of the program.
  std::unordered_set<int32_t> elementIds_;
  std::unordered_map<int32_t, int32_t> incoming_;
  std::vector<Link> links_;
  const DeviceConstants& constants_;
  std::vector<Link> openLinks_;
  int32_t pauseCount_ = 0;
  // The links by source for the simulation, which asks for them once per step: built when first
  // asked and dropped whenever links_ changes shape.
  std::unordered_map<int32_t, std::vector<uint32_t>> linksBySource_;
  bool linksBySourceValid_ = false;
};

}  // namespace quvane::kadrel
