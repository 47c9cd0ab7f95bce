#pragma once

// Decoders that turn received events into node data, one per path.

#include <memory>

#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::detail {

class QvEventProcessor {
 public:
  virtual ~QvEventProcessor() = default;
  /// The value the event completes; empty while a value still lacks parts.
  virtual std::unique_ptr<NodeData> process(const QVEvent& event) = 0;

 protected:
  QvEventProcessor() = default;
  QvEventProcessor(const QvEventProcessor&) = default;
  QvEventProcessor& operator=(const QvEventProcessor&) = default;
};

/// Hands every event on as it stands, wrapped without copying: the holder is valid only until
/// the event's buffer is polled into again.
class QvEventIdentityProcessor final : public QvEventProcessor {
 public:
  std::unique_ptr<NodeData> process(const QVEvent& event) override {
    return std::make_unique<QvEventHolder>(event);
  }
};

}  // namespace quvane::detail
