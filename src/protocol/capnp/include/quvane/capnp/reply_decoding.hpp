#pragma once

// Turns the replies of the session protocol into what the client's operations return, and the
// replies that break the protocol or report a failure into exceptions. The decoders keep no
// state; they run in the continuation that receives the reply.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <capnp/any.h>
#include <capnp/capability.h>

#include "quvane/capnp/session_schema.hpp"
#include "quvane/connection/json_string.hpp"
#include "quvane/connection/lazy_node_event.hpp"
#include "quvane/kj_asio/garbage_collector.hpp"

namespace quvane {

using GetValuesResponse = capnp::Response<quvane_capnp::Session::GetValuesResults>;

/// Logs "Server returned an empty response, which is not allowed" at warning and throws
/// ApiInternalException "Received non-conformant response from server.".
[[noreturn]] void throwEmptyResponse();
/// ApiServerException with the error's code and message.
[[noreturn]] void rethrowServerError(quvane_capnp::ServerError::Reader error);
/// ApiInternalException "Cannot get the value at path '...' as a double because the node holds a
/// text.", both kinds in a user's words.
[[noreturn]] void throwUnexpectedType(std::string_view path, std::string_view requested, std::string_view actual);

/// True for a non-empty list of structs that have neither data nor pointers. Cap'n Proto lets
/// such a list claim as many elements as the traversal limit allows without sending any of them,
/// so a reader that allocates per element would allocate what the server chose.
template <typename T>
bool isEmptyStructList(typename capnp::List<T>::Reader list) {
  if (list.size() == 0) {
    return false;
  }
  const capnp::AnyStruct::Reader first(list[0]);
  return first.getDataSection().size() == 0 && first.getPointerSection().size() == 0;
}

/// The results of a getValues reply; ApiInternalException for a missing list and QVException for
/// a list of empty structs.
capnp::List<quvane_capnp::Result>::Reader checkedResults(quvane_capnp::Session::GetValuesResults::Reader reply);

/// The listed paths in reply order.
std::vector<std::string> toNodePaths(quvane_capnp::Session::ListNodesResults::Reader reply);
JsonString toJsonString(quvane_capnp::Session::ListNodesJsonResults::Reader reply);
/// Throws the server's error of a set or subscribe reply; any other content is success.
void checkResult(quvane_capnp::Session::SetValueResults::Reader reply);
void checkResult(quvane_capnp::Session::SubscribeResults::Reader reply);

/// The AnnotatedValue of the reply's first result; the server's error of a failed one.
quvane_capnp::AnnotatedValue::Reader firstAnnotatedValue(quvane_capnp::Session::GetValuesResults::Reader reply);
/// (timestamp, value) of the first result, which must hold that alternative.
std::pair<uint64_t, int64_t> getIntegerValue(quvane_capnp::Session::GetValuesResults::Reader reply);
std::pair<uint64_t, double> getDoubleValue(quvane_capnp::Session::GetValuesResults::Reader reply);
std::complex<double> getComplexValue(quvane_capnp::Session::GetValuesResults::Reader reply);
/// All bytes of a string value, embedded zeros included.
std::vector<uint8_t> getBinaryValue(quvane_capnp::Session::GetValuesResults::Reader reply);

/// One lazily decoded event per result, all sharing the reply, which `collector` releases on its
/// own event loop once the last event is gone.
std::vector<std::unique_ptr<LazyNodeEvent>> toLazyNodeEvents(GetValuesResponse&& reply,
                                                              kj_asio::GarbageCollector& collector);

}  // namespace quvane
