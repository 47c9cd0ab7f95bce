#pragma once

// How the answers of several data servers to one request become one answer: in the order of the
// data servers, nothing sorted or deduplicated, values moved rather than copied.

#include <memory>
#include <string>
#include <vector>

#include <kj/array.h>

#include "quvane/async_connection/sync_timestamp.hpp"
#include "quvane/connection/json_string.hpp"
#include "quvane/connection/lazy_node_event.hpp"

namespace quvane {

struct JoinResults {
  std::vector<std::string> operator()(kj::Array<std::vector<std::string>>&& lists) const;
  std::vector<std::unique_ptr<LazyNodeEvent>> operator()(
      kj::Array<std::vector<std::unique_ptr<LazyNodeEvent>>>&& lists) const;
  std::vector<SyncTimestamp> operator()(kj::Array<std::vector<SyncTimestamp>>&& lists) const;
  /// One JSON object with the members of every answer, answer after answer. Each answer is parsed
  /// as a JSON object (an empty text counts as an empty object); one that is no object fails the
  /// merge. When at most one answer has members, that answer is handed on unchanged.
  JsonString operator()(kj::Array<JsonString>&& objects) const;
};

}  // namespace quvane
