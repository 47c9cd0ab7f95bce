#include "quvane/capnp/reply_decoding.hpp"

#include <boost/format.hpp>

#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/lazy_node_event.hpp"
#include "quvane/capnp/value_visit.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

namespace detail {

void throwUnknownValueAlternative() {
  QV_THROW(QVException("Value::Reader contains an unknown union alternative"));
}

void throwUnknownResultAlternative() {
  QV_THROW(QVException("Result::Reader contains an unknown union alternative"));
}

}  // namespace detail

namespace {

// What the failure texts call each alternative of a Value, in a user's words.
constexpr std::string_view int64Name = "an integer";
constexpr std::string_view doubleName = "a double";
constexpr std::string_view complexName = "a complex number";
constexpr std::string_view textName = "a text";
constexpr std::string_view vectorName = "a vector";
// A read of bytes takes a text: the protocol carries both alike.
constexpr std::string_view bytesName = "bytes";

/// Calls `accept` for the one alternative it takes; every other one fails with its type name.
template <typename Accepted, typename Accept>
auto visitExpecting(quvane_capnp::AnnotatedValue::Reader annotated, std::string_view requested, Accept&& accept) {
  const std::string_view path(annotated.getMetadata().getPath().cStr());
  using Result = std::invoke_result_t<Accept&, Accepted>;
  const auto reject = [&](std::string_view actual) -> Result { throwUnexpectedType(path, requested, actual); };
  return doVisit(annotated.getValue(), [&](auto payload) -> Result {
    using Payload = decltype(payload);
    if constexpr (std::is_same_v<Payload, Accepted>) {
      return accept(payload);
    } else if constexpr (std::is_same_v<Payload, int64_t>) {
      return reject(int64Name);
    } else if constexpr (std::is_same_v<Payload, double>) {
      return reject(doubleName);
    } else if constexpr (std::is_same_v<Payload, quvane_capnp::Complex::Reader>) {
      return reject(complexName);
    } else if constexpr (std::is_same_v<Payload, capnp::Text::Reader>) {
      return reject(textName);
    } else {
      return reject(vectorName);
    }
  });
}

void checkVoidResult(bool present, quvane_capnp::VoidResult::Reader result) {
  if (!present) {
    throwEmptyResponse();
  }
  // Only a reported error with its record is a failure; every other content counts as success.
  if (result.which() == quvane_capnp::VoidResult::ERROR && result.hasError()) {
    rethrowServerError(result.getError());
  }
}

}  // namespace

void throwEmptyResponse() {
  QV_LOG(warning) << "Server returned an empty response, which is not allowed";
  QV_THROW(ApiInternalException("Received non-conformant response from server."));
}

void rethrowServerError(quvane_capnp::ServerError::Reader error) {
  QV_THROW(ApiServerException(static_cast<int32_t>(error.getCode()), error.getMessage().cStr()));
}

void throwUnexpectedType(std::string_view path, std::string_view requested, std::string_view actual) {
  QV_THROW(ApiInternalException(
      (boost::format("Cannot get the value at path '%1%' as %2% because the node holds %3%.") % path % requested %
       actual)
          .str()));
}

capnp::List<quvane_capnp::Result>::Reader checkedResults(quvane_capnp::Session::GetValuesResults::Reader reply) {
  if (!reply.hasResults()) {
    throwEmptyResponse();
  }
  const auto results = reply.getResults();
  if (isEmptyStructList<quvane_capnp::Result>(results)) {
    QV_THROW(QVException("Malformed reply from the data server: " + std::to_string(results.size()) +
                         " results without content"));
  }
  return results;
}

std::vector<std::string> toNodePaths(quvane_capnp::Session::ListNodesResults::Reader reply) {
  if (!reply.hasPaths()) {
    throwEmptyResponse();
  }
  const auto paths = reply.getPaths();
  std::vector<std::string> result;
  result.reserve(paths.size());
  for (const auto path : paths) {
    result.emplace_back(path.cStr());
  }
  return result;
}

JsonString toJsonString(quvane_capnp::Session::ListNodesJsonResults::Reader reply) {
  if (!reply.hasJson()) {
    throwEmptyResponse();
  }
  return JsonString(reply.getJson().cStr());
}

void checkResult(quvane_capnp::Session::SetValueResults::Reader reply) {
  checkVoidResult(reply.hasResult(), reply.getResult());
}

void checkResult(quvane_capnp::Session::SubscribeResults::Reader reply) {
  checkVoidResult(reply.hasResult(), reply.getResult());
}

quvane_capnp::AnnotatedValue::Reader firstAnnotatedValue(quvane_capnp::Session::GetValuesResults::Reader reply) {
  if (!reply.hasResults()) {
    throwEmptyResponse();
  }
  const auto results = reply.getResults();
  if (results.size() == 0) {
    throwEmptyResponse();  // there is no first value to read
  }
  return doVisit(results[0], Overloaded{
                                 [](quvane_capnp::AnnotatedValue::Reader value) { return value; },
                                 [](quvane_capnp::ServerError::Reader error) -> quvane_capnp::AnnotatedValue::Reader {
                                   rethrowServerError(error);
                                 },
                             });
}

std::pair<uint64_t, int64_t> getIntegerValue(quvane_capnp::Session::GetValuesResults::Reader reply) {
  const auto annotated = firstAnnotatedValue(reply);
  const int64_t value = visitExpecting<int64_t>(annotated, int64Name, [](int64_t v) { return v; });
  return {annotated.getMetadata().getTimestamp(), value};
}

std::pair<uint64_t, double> getDoubleValue(quvane_capnp::Session::GetValuesResults::Reader reply) {
  const auto annotated = firstAnnotatedValue(reply);
  const double value = visitExpecting<double>(annotated, doubleName, [](double v) { return v; });
  return {annotated.getMetadata().getTimestamp(), value};
}

std::complex<double> getComplexValue(quvane_capnp::Session::GetValuesResults::Reader reply) {
  return visitExpecting<quvane_capnp::Complex::Reader>(firstAnnotatedValue(reply), complexName,
                                                       [](quvane_capnp::Complex::Reader v) { return complexFromCapnp(v); });
}

std::vector<uint8_t> getBinaryValue(quvane_capnp::Session::GetValuesResults::Reader reply) {
  return visitExpecting<capnp::Text::Reader>(firstAnnotatedValue(reply), bytesName,
                                             [](capnp::Text::Reader text) {
                                               const auto bytes = text.asBytes();
                                               return std::vector<uint8_t>(bytes.begin(), bytes.end());
                                             });
}

std::vector<std::unique_ptr<LazyNodeEvent>> toLazyNodeEvents(GetValuesResponse&& reply,
                                                              kj_asio::GarbageCollector& collector) {
  const auto count = checkedResults(reply).size();
  auto held = std::make_unique<GetValuesResponse>(std::move(reply));
  auto shared = std::make_shared<kj_asio::CrossThreadUniquePtr<GetValuesResponse>>(
      collector.doTakeIntoCustody(std::move(held)));
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  events.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    events.push_back(std::make_unique<CapnProtoLazyNodeEvent>(shared, index));
  }
  return events;
}

}  // namespace quvane
