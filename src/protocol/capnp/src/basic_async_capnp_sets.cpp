// Sets and transactions of the session client. Every set lists the nodes its path names (flags
// 8, so 14 on the wire) and then sends one setValue per listed node, all before any answer is
// awaited; the mode decides which queue keeps the outcomes and whether the set waits for them.
// A path whose listing names no setting is listed once more without that filter.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "quvane/capnp/async_capnp_connection.hpp"
#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "session_client_internals.hpp"

namespace quvane {

using detail::parseResponse;
using detail::SetOutcome;
using utils::ts::ExceptionOr;

namespace {

// A set of a mode the request does not know is refused by the step that sends it.
ExceptionOr<void> unknownSetValueMode() {
  try {
    QV_THROW(QVException("Unknown SetValueMode"));
  } catch (...) {
    return utils::ts::captureException();
  }
}

/// Logs every failed set; the result is the outcome of the last request sent.
ExceptionOr<void> examineSetCommandsOutcome(kj::ArrayPtr<SetOutcome> outcomes) {
  for (const SetOutcome& outcome : outcomes) {
    if (outcome.outcome.hasException()) {
      QV_LOG(error) << "Setting of path '" << outcome.path << "' failed";
    }
  }
  if (outcomes.size() == 0) {
    return utils::ts::ok();
  }
  return outcomes.back().outcome;
}

ExceptionOr<void> examineTransactionOutcome(kj::ArrayPtr<SetOutcome> outcomes) {
  std::vector<const SetOutcome*> failures;
  for (const SetOutcome& outcome : outcomes) {
    if (outcome.outcome.hasException()) {
      failures.push_back(&outcome);
    }
  }
  if (failures.empty()) {
    return utils::ts::ok();
  }
  if (failures.size() == 1) {
    return failures.front()->outcome;
  }
  std::string text = "Transaction failed for several paths: ";
  std::string notFound;
  for (const SetOutcome* failure : failures) {
    try {
      failure->outcome.unwrap();
    } catch (const ApiNotFoundException&) {
      notFound += (notFound.empty() ? "" : ", ") + failure->path;
    } catch (const QVException& exception) {
      text += "\n" + formatExceptionForUser(exception);
    }
  }
  if (notFound.empty()) {
    QV_LOG(error) << text;
    return ExceptionOr<void>(ApiServerException(QV_ERROR_GENERAL, text));
  }
  return ExceptionOr<void>(ApiNotFoundException(notFound));
}

kj::Promise<kj::Array<SetOutcome>> takeAll(kj::Vector<kj::Promise<SetOutcome>>& queue) {
  auto taken = kj::mv(queue);
  queue = kj::Vector<kj::Promise<SetOutcome>>();
  return kj::joinPromises(taken.releaseAsArray());
}

}  // namespace

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, SetValueMode mode, FillValue fill) {
  return sendNodeListing(path, 8)
      .then(
          [liveness = liveness_, path, mode, fill = kj::mv(fill)](
              capnp::Response<quvane_capnp::Session::ListNodesResults>&& listing) mutable -> kj::Promise<ExceptionOr<void>> {
            BasicAsyncCapnpConnection* self = liveness->connection;
            if (self == nullptr) {
              return detail::closedSessionError(liveness->server);
            }
            // A listing without its list names no node; an empty one names no setting.
            if (!listing.hasPaths()) {
              return self->pathNotFound(path, mode).release();
            }
            if (listing.getPaths().size() == 0) {
              return self->setUnlistedNodes(path, mode, kj::mv(fill));
            }
            return self->sendSets(listing.getPaths(), mode, fill).release();
          })
      // A failed listing is reported like every other RPC failure: as an ApiConnectionException,
      // not as a bare KJ exception that callers outside the KJ world cannot name.
      .catch_(detail::linkFailure<void>(server_));
}

// The listing of settings leaves out the nodes that cannot be set, read-only ones among them. A
// path that names only such nodes is listed again without that filter and written all the same,
// so that the server says why the write fails instead of the client calling the node missing.
kj::Promise<ExceptionOr<void>> BasicAsyncCapnpConnection::setUnlistedNodes(const std::string& path,
                                                                          SetValueMode mode, FillValue fill) {
  return sendNodeListing(path, 0).then(
      [liveness = liveness_, path, mode, fill = kj::mv(fill)](
          capnp::Response<quvane_capnp::Session::ListNodesResults>&& listing) mutable -> kj::Promise<ExceptionOr<void>> {
        BasicAsyncCapnpConnection* self = liveness->connection;
        if (self == nullptr) {
          return detail::closedSessionError(liveness->server);
        }
        if (!listing.hasPaths() || listing.getPaths().size() == 0) {
          return self->pathNotFound(path, mode).release();
        }
        return self->sendSets(listing.getPaths(), mode, fill).release();
      });
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::sendSets(capnp::List<capnp::Text>::Reader paths,
                                                             SetValueMode mode, FillValue& fill) {
  SetOutcomes& queue = mode == SetValueMode::transactional ? *transactionSets_ : *pendingSets_;
  for (const auto path : paths) {
    auto request = session_->setValueRequest();
    request.setPath(path);
    request.setMode(1);
    fill(request.initValue());
    queue.add(request.send()
                  .then(parseResponse<void>([](const auto& reply) { checkResult(reply); }))
                  .catch_(detail::linkFailure<void>(server_))
                  .then([path = std::string(path.cStr())](ExceptionOr<void>&& outcome) {
                    return SetOutcome{path, std::move(outcome)};
                  })
                  .eagerlyEvaluate(nullptr));  // so that each reply is released once it is in
  }
  return setResults(mode);
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setResults(SetValueMode mode) {
  switch (mode) {
    case SetValueMode::plain:
    case SetValueMode::sync:
      return takeAll(*pendingSets_).then([](kj::Array<SetOutcome>&& outcomes) {
        return examineSetCommandsOutcome(outcomes);
      });
    case SetValueMode::async:
    case SetValueMode::transactional:
      return utils::ts::ok();
  }
  return unknownSetValueMode();
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::pathNotFound(const std::string& path, SetValueMode mode) {
  QV_LOG(error) << "Path '" << path << "' not found.";
  ExceptionOr<void> notFound{ApiNotFoundException(path)};
  switch (mode) {
    case SetValueMode::plain:
    case SetValueMode::sync:
      return notFound;
    case SetValueMode::async:
      return utils::ts::ok();
    case SetValueMode::transactional:
      transactionSets_->add(SetOutcome{path, notFound});
      return utils::ts::ok();
  }
  return unknownSetValueMode();
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setString(const std::string& path, const std::string& value,
                                                              SetValueMode mode) {
  // The text ends at its first zero.
  return set(path, mode, [text = std::string(value.c_str())](quvane_capnp::Value::Builder v) { v.setString(text); });
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setInt64(const std::string& path, int64_t value,
                                                             SetValueMode mode) {
  return set(path, mode, [value](quvane_capnp::Value::Builder v) { v.setInt64(value); });
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setDouble(const std::string& path, double value,
                                                              SetValueMode mode) {
  return set(path, mode, [value](quvane_capnp::Value::Builder v) { v.setDouble(value); });
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setComplex(const std::string& path, std::complex<double> value,
                                                               SetValueMode mode) {
  return set(path, mode, [value](quvane_capnp::Value::Builder v) {
    auto complex = v.initComplex();
    complex.setReal(value.real());
    complex.setImag(value.imag());
  });
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setBytes(const std::string& path,
                                                             const std::vector<uint8_t>& value, SetValueMode mode) {
  return set(path, mode, [bytes = value](quvane_capnp::Value::Builder v) {
    auto vector = v.initVectorData();
    vector.setElementType(QV_VECTOR_ELEMENT_TYPE_UINT8);
    vector.setData(kj::arrayPtr(bytes.data(), bytes.size()));
  });
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setVector(const std::string& path, const void* data,
                                                              QVVectorElementType_enum type, std::size_t count,
                                                              SetValueMode mode) {
  return set(path, mode, [data, type, count](quvane_capnp::Value::Builder v) mutable {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (type == QV_VECTOR_ELEMENT_TYPE_ASCIIZ && bytes != nullptr) {
      count = static_cast<std::size_t>(std::find(bytes, bytes + count, 0) - bytes);
    }
    const std::size_t size = count * elementSize(type);
    auto vector = v.initVectorData();
    vector.setElementType(static_cast<uint8_t>(type));
    vector.setData(kj::arrayPtr(size == 0 ? nullptr : bytes, size));
  });
}

kj_asio::Hopefully<bool> BasicAsyncCapnpConnection::hasTransactionSupport() { return ExceptionOr<bool>(true); }

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::beginTransaction() {
  if (!transactionSets_->empty()) {
    QV_LOG(error) << "Previous transaction wasn't finalized!";
  }
  return utils::ts::ok();
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::endTransaction() {
  return takeAll(*transactionSets_).then([](kj::Array<SetOutcome>&& outcomes) {
    return examineTransactionOutcome(outcomes);
  });
}

kj::Promise<void> BasicAsyncCapnpConnection::flushSetCommands() {
  auto barrier = kj::heapArrayBuilder<kj::Promise<void>>(2);
  barrier.add(takeAll(*pendingSets_).then([](kj::Array<SetOutcome>&& outcomes) {
    examineSetCommandsOutcome(outcomes);
  }));
  barrier.add(endTransaction().release().then([](ExceptionOr<void>&&) {}));
  return kj::joinPromises(barrier.finish());
}

}  // namespace quvane
