#pragma once

// The LazyNodeEvent of a getValues reply: it keeps the shared reply and decodes its entry into a
// QVEvent only when read; a long vector continues in the next fillEvent. The reply is released on
// its connection's loop by the session client's collector, which takes whatever it still holds
// with it: read and drop the events before that session client is closed.

#include <cstdint>
#include <memory>
#include <optional>

#include "quvane/capnp/reply_decoding.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/connection/lazy_node_event.hpp"
#include "quvane/kj_asio/garbage_collector.hpp"

namespace quvane {

using SharedGetValuesResponse = std::shared_ptr<kj_asio::CrossThreadUniquePtr<GetValuesResponse>>;

class CapnProtoLazyNodeEvent final : public LazyNodeEvent {
 public:
  CapnProtoLazyNodeEvent(SharedGetValuesResponse response, uint32_t index)
      : response_(std::move(response)), index_(index) {}

  /// ApiServerException (value type 0) for an entry that holds the server's error.
  void fillEvent(QVEvent& event) override;
  bool hasMoreData() const override;
  std::optional<LongByteArray> longByteArray() const override;

 private:
  SharedGetValuesResponse response_;
  uint32_t index_;
  std::optional<StreamValueView> view_;
};

}  // namespace quvane
