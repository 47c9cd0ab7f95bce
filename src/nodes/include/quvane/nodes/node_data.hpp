#pragma once

// A value received for one node path, handed on as std::unique_ptr<NodeData>: a raw event or the
// decoded records of one kind. Consumers handle each kind through their own NodeDataVisitor
// operation instead of testing types.

#include <string>
#include <utility>
#include <vector>

#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

class CoreVectorData;
class FenvikWaveformVectorData;
class FenvikResultLoggerVectorData;
class FenvikScopeVectorData;
class FenvikDemodulatorVectorData;

/// One operation per kind of content; each does nothing unless overridden. The record vectors are
/// passed by non-const reference so that a visitor may move the records out.
class NodeDataVisitor {
 public:
  virtual void visit(const QVEvent&) {}
  virtual void visit(std::vector<CoreDemodSample>&) {}
  virtual void visit(std::vector<CoreVectorData>&) {}
  virtual void visit(std::vector<FenvikWaveformVectorData>&) {}
  virtual void visit(std::vector<FenvikResultLoggerVectorData>&) {}
  virtual void visit(std::vector<FenvikScopeVectorData>&) {}
  virtual void visit(std::vector<FenvikDemodulatorVectorData>&) {}

 protected:
  // Visitors are never owned through this base.
  ~NodeDataVisitor() = default;
};

class NodeData {
 public:
  explicit NodeData(std::string path) : path_(std::move(path)) {}
  virtual ~NodeData() = default;

  NodeData(const NodeData&) = delete;
  NodeData& operator=(const NodeData&) = delete;

  /// The node path as received.
  const std::string& getPath() const noexcept { return path_; }

  /// Calls the visitor's operation for the held content.
  virtual void accept(NodeDataVisitor& visitor) = 0;

 private:
  std::string path_;
};

namespace detail {

/// Decoded records of one kind: `CoreDemodSample`, `CoreVectorData` or a Fenvik vector record.
template <typename T>
class NodeDataHolder final : public NodeData {
 public:
  NodeDataHolder(std::string path, std::vector<T> records)
      : NodeData(std::move(path)), records_(std::move(records)) {}

  void accept(NodeDataVisitor& visitor) override { visitor.visit(records_); }

  std::vector<T>& records() noexcept { return records_; }

 private:
  std::vector<T> records_;
};

/// A raw event, not copied: valid only until the buffer it refers to is polled into again.
class QvEventHolder final : public NodeData {
 public:
  /// The path is the event's path in lower case; a path field without NUL raises.
  explicit QvEventHolder(const QVEvent& event);

  void accept(NodeDataVisitor& visitor) override { visitor.visit(*event_); }

  const QVEvent& event() const noexcept { return *event_; }

 private:
  const QVEvent* event_;
};

}  // namespace detail
}  // namespace quvane
