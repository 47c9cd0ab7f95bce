#pragma once

// One-shot results handed from KJ promises to standard futures.

#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "quvane/kj_asio/exception_or.hpp"

namespace quvane {

namespace utils {
/// The producing side of a one-shot result.
template <typename T>
class FulfillerImpl {
 public:
  virtual ~FulfillerImpl() = default;
  virtual void fulfill(T value) = 0;
  virtual void reject(std::exception_ptr exception) = 0;
};
}  // namespace utils

namespace threading {

/// Feeds a standard future with an ExceptionOr: a rejection arrives as a value holding the
/// exception, so the reader decides where to rethrow it. A second fulfil or reject raises
/// std::future_error (promise already satisfied).
template <typename T>
class StdFulfiller : public utils::FulfillerImpl<T> {
 public:
  using Result = std::unique_ptr<utils::ts::ExceptionOr<T>>;

  std::future<Result> getFuture() { return promise_.get_future(); }

  void fulfill(T value) override {
    promise_.set_value(std::make_unique<utils::ts::ExceptionOr<T>>(std::move(value)));
  }
  void reject(std::exception_ptr exception) override {
    promise_.set_value(std::make_unique<utils::ts::ExceptionOr<T>>(std::move(exception)));
  }

 private:
  std::promise<Result> promise_;
};

}  // namespace threading
}  // namespace quvane
