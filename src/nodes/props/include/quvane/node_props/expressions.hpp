#pragma once

// The expressions of node-properties documents and the shared parser that expands them.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quvane/node_props/node_props_context.hpp"

namespace quvane {

/// The process's expression parser with the parameters p0, p1, ... of the node item being made:
/// p0 the whole matched path, p1 onwards the capture groups. It is shared by every node-properties
/// object, so each use holds its lock.
class ParserStateKeeper {
 public:
  static std::shared_ptr<ParserStateKeeper> instance();
  ~ParserStateKeeper();
  ParserStateKeeper(const ParserStateKeeper&) = delete;
  ParserStateKeeper& operator=(const ParserStateKeeper&) = delete;

  /// Holds the keeper for a sequence of calls that must not interleave with another thread's.
  std::unique_lock<std::recursive_mutex> lock();

  /// Binds p0 ... to the groups: integers where a group reads as one (base 0, cut to 32 bits),
  /// texts otherwise, and the integer 0 for a group that did not take part.
  void setParameters(const NodeCaptures& captures);
  /// The expression's value as text; "[ERROR]" when the parser fails.
  std::string evaluate(const std::string& expression);

 private:
  ParserStateKeeper();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Most replacements made in one text. A result that reproduces an expression would otherwise be
/// expanded again without end; the rest of such a text is left as it is.
inline constexpr int kMaxExpressionReplacements = 256;

/// The texts with every "${expression}" replaced by its value, evaluated with the captures as
/// parameters (set once per call, on the first expression found).
std::map<std::string, std::string> expandExpressions(const std::map<std::string, std::string>& texts,
                                                     const NodeCaptures& captures);

}  // namespace quvane
