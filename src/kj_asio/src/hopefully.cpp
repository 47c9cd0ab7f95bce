#include "quvane/kj_asio/hopefully.hpp"

#include <optional>
#include <string>

#include <kj/exception.h>

#include "quvane/foundation/logging.hpp"

namespace quvane {

namespace detail {
void logDestructorException(const std::exception& exception) noexcept {
  try {
    QV_LOG(debug) << "Caught unexpected exception in DestructorCatcher: " << exception.what();
  } catch (...) {
  }
}
}  // namespace detail

namespace kj_asio {

namespace detail {

void visitAsQVException(const std::exception_ptr& exception,
                        kj::FunctionParam<void(const QVException&)> handler) {
  // The exception object lives as long as `exception`, so the handler runs outside the catch
  // clauses and may throw freely.
  const QVException* original = nullptr;
  std::optional<QVException> made;
  try {
    if (!exception) {
      throw std::bad_exception();
    }
    std::rethrow_exception(exception);
  } catch (const QVException& e) {
    original = &e;
  } catch (const kj::Exception& e) {
    made.emplace("Unexpected exception occurred: " + std::string(e.getDescription().cStr()));
  } catch (const std::exception& e) {
    made.emplace(std::string("std::exception occurred: ") + e.what());
  } catch (...) {
    made.emplace("Unexpected exception occurred.");
  }
  handler(original != nullptr ? *original : *made);
}

}  // namespace detail

Hopefully<void> joinPromises(kj::Array<kj::Promise<utils::ts::ExceptionOr<void>>>&& promises) {
  return kj::joinPromises(std::move(promises))
      .then([](kj::Array<utils::ts::ExceptionOr<void>>&& results) { return utils::ts::collapse(results); });
}

}  // namespace kj_asio
}  // namespace quvane
