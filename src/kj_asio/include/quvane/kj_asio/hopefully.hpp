#pragma once

// Promises whose failures arrive as values: a kj_asio::Hopefully<T> resolves to an
// ExceptionOr<T>, and the helpers below chain, join and fan out such promises.

#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>

#include <kj/array.h>
#include <kj/async.h>
#include <kj/function.h>
#include <kj/vector.h>

#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/exception_or.hpp"

namespace quvane::kj_asio {

template <typename T>
class Hopefully;

namespace detail {

/// Calls `handler` with the held exception as a QVException: a QVException as it is, anything
/// else wrapped into a new one whose text names what it was.
void visitAsQVException(const std::exception_ptr& exception,
                        kj::FunctionParam<void(const QVException&)> handler);

template <typename R>
struct AsyncValue {
  static constexpr bool isAsync = false;
  using Type = void;
};
template <typename V>
struct AsyncValue<Hopefully<V>> {
  static constexpr bool isAsync = true;
  using Type = V;
};
template <typename V>
struct AsyncValue<kj::Promise<utils::ts::ExceptionOr<V>>> {
  static constexpr bool isAsync = true;
  using Type = V;
};

/// What a continuation of ifOk yields for a function result of type R: an ExceptionOr, or a
/// promise of one when R is itself asynchronous.
template <typename R>
struct ContinuationResult {
  using Value = R;
  using Type = utils::ts::ExceptionOr<R>;
};
template <typename V>
struct ContinuationResult<utils::ts::ExceptionOr<V>> {
  using Value = V;
  using Type = utils::ts::ExceptionOr<V>;
};
template <typename V>
struct ContinuationResult<Hopefully<V>> {
  using Value = V;
  using Type = kj::Promise<utils::ts::ExceptionOr<V>>;
};
template <typename V>
struct ContinuationResult<kj::Promise<utils::ts::ExceptionOr<V>>> {
  using Value = V;
  using Type = kj::Promise<utils::ts::ExceptionOr<V>>;
};

template <typename F, typename U>
struct InvokeOnValue {
  using Type = std::invoke_result_t<F&, U&&>;
};
template <typename F>
struct InvokeOnValue<F, void> {
  using Type = std::invoke_result_t<F&>;
};

template <typename F, typename U>
using IfOkOutput = ContinuationResult<std::remove_cvref_t<typename InvokeOnValue<F, U>::Type>>;

template <typename Out>
Out failedOutput(const utils::ts::ExceptionOr<void>& failure) {
  if constexpr (AsyncValue<Out>::isAsync) {
    using V = typename AsyncValue<Out>::Type;
    return kj::Promise<utils::ts::ExceptionOr<V>>(utils::ts::ExceptionOr<V>(failure));
  } else {
    return Out(failure);
  }
}

}  // namespace detail

/// A KJ promise of an ExceptionOr<T>: operation failures travel inside the result, so only a
/// failure of the promise machinery itself breaks the promise.
template <typename T>
class Hopefully {
 public:
  using ValueType = T;
  using Result = utils::ts::ExceptionOr<T>;
  using PromiseType = kj::Promise<Result>;

  Hopefully(PromiseType&& promise) : promise_(std::move(promise)) {}
  /// An already settled result.
  Hopefully(Result result) : promise_(PromiseType(std::move(result))) {}
  /// An already settled failure of another operation.
  Hopefully(const utils::ts::ExceptionOr<void>& failure) requires(!std::is_void_v<T>)
      : promise_(PromiseType(Result(failure))) {}
  /// Waits for the outer promise, then for the inner one.
  Hopefully(kj::Promise<Hopefully<T>>&& nested)
      : promise_(nested.then([](Hopefully<T>&& inner) { return std::move(inner).release(); })) {}

  Hopefully(Hopefully&&) noexcept = default;
  Hopefully& operator=(Hopefully&&) = default;

  /// The plain KJ promise; this object is left empty.
  PromiseType release() { return std::move(*promise_); }
  operator PromiseType() && { return release(); }

  template <typename Func, typename ErrorFunc = kj::_::PropagateException>
  auto then(Func&& func, ErrorFunc&& errorHandler = ErrorFunc()) {
    return release().then(std::forward<Func>(func), std::forward<ErrorFunc>(errorHandler));
  }

  Result wait(kj::WaitScope& waitScope) { return release().wait(waitScope); }
  bool poll(kj::WaitScope& waitScope) { return promise_->poll(waitScope); }

  template <typename... Attachments>
  Hopefully attach(Attachments&&... attachments) {
    return Hopefully(release().attach(std::forward<Attachments>(attachments)...));
  }
  Hopefully eagerlyEvaluate(decltype(nullptr)) { return Hopefully(release().eagerlyEvaluate(nullptr)); }

  /// Success without the value, or the same failure.
  Hopefully<void> ignoreResult() {
    return Hopefully<void>(release().then([](Result&& result) -> utils::ts::ExceptionOr<void> {
      if (result.hasException()) {
        return utils::ts::ExceptionOr<void>(result.exception());
      }
      return utils::ts::ok();
    }));
  }

  /// Resolves when this promise does; a failure is handed to `handler` as a QVException (see
  /// detail::visitAsQVException).
  template <typename Handler>
  kj::Promise<void> catch_(Handler&& handler) requires std::is_void_v<T> {
    return release().then([handler = std::forward<Handler>(handler)](Result&& result) mutable {
      if (result.hasException()) {
        detail::visitAsQVException(result.exception(), [&](const QVException& e) { handler(e); });
      }
    });
  }

 private:
  DestructorCatcher<PromiseType> promise_;
};

/// The continuation made by ifOk: F gets the value when there is one; a held exception skips F
/// and is carried over; whatever F throws becomes the result's exception.
template <typename F>
class IfOk {
 public:
  explicit IfOk(F func) : func_(std::move(func)) {}

  template <typename U>
  typename detail::IfOkOutput<F, U>::Type operator()(utils::ts::ExceptionOr<U>&& input) {
    using Output = typename detail::IfOkOutput<F, U>::Type;
    using Value = typename detail::IfOkOutput<F, U>::Value;
    if (input.hasException()) {
      return detail::failedOutput<Output>(utils::ts::ExceptionOr<void>(input.exception()));
    }
    try {
      if constexpr (std::is_void_v<U>) {
        return wrap<Output, Value>([&]() -> decltype(auto) { return func_(); });
      } else {
        return wrap<Output, Value>([&]() -> decltype(auto) { return func_(std::move(input).unwrap()); });
      }
    } catch (...) {
      return detail::failedOutput<Output>(utils::ts::captureException());
    }
  }

 private:
  template <typename Output, typename Value, typename Call>
  static Output wrap(Call&& call) {
    using Raw = std::remove_cvref_t<decltype(call())>;
    if constexpr (std::is_void_v<Raw>) {
      call();
      return utils::ts::ok();
    } else if constexpr (std::is_same_v<Raw, Hopefully<Value>>) {
      return call().release();
    } else {
      return Output(call());
    }
  }

  F func_;
};

template <typename F>
IfOk<std::decay_t<F>> ifOk(F&& func) {
  return IfOk<std::decay_t<F>>(std::forward<F>(func));
}

/// Waits for every promise; the value state, or the first failure in array order (the other
/// failures are reported in the debug log only).
Hopefully<void> joinPromises(kj::Array<kj::Promise<utils::ts::ExceptionOr<void>>>&& promises);

/// Waits for every promise; their values in input order, or the first failure as above.
template <typename T>
  requires(!std::is_void_v<T>)
Hopefully<kj::Array<T>> joinPromises(kj::Array<kj::Promise<utils::ts::ExceptionOr<T>>>&& promises) {
  return kj::joinPromises(std::move(promises))
      .then([](kj::Array<utils::ts::ExceptionOr<T>>&& results) -> utils::ts::ExceptionOr<kj::Array<T>> {
        utils::ts::ExceptionOr<void> collapsed = utils::ts::collapse(results);
        if (collapsed.hasException()) {
          return utils::ts::ExceptionOr<kj::Array<T>>(collapsed);
        }
        auto values = kj::heapArrayBuilder<T>(results.size());
        for (auto& result : results) {
          values.add(std::move(result).unwrap());
        }
        return values.finish();
      });
}

namespace detail {
template <typename R>
struct MappedValue;
template <typename V>
struct MappedValue<Hopefully<V>> {
  using Type = V;
};
template <typename V>
struct MappedValue<kj::Promise<utils::ts::ExceptionOr<V>>> {
  using Type = V;
};
}  // namespace detail

/// Asks `map` for every element of `range` (each answer a Hopefully), joins the answers and
/// hands their values to `reduce`. A map call that throws ends the fan-out with its exception.
template <typename Range, typename Map, typename Reduce>
auto mapReduce(Range&& range, Map&& map, Reduce&& reduce) {
  using Element = decltype(*std::begin(range));
  using Mapped = std::remove_cvref_t<std::invoke_result_t<Map&, Element>>;
  using V = typename detail::MappedValue<Mapped>::Type;
  using R = typename detail::IfOkOutput<std::decay_t<Reduce>, kj::Array<V>>::Value;
  try {
    kj::Vector<kj::Promise<utils::ts::ExceptionOr<V>>> promises;
    for (auto&& element : range) {
      if constexpr (std::is_same_v<Mapped, Hopefully<V>>) {
        promises.add(map(element).release());
      } else {
        promises.add(map(element));
      }
    }
    return Hopefully<R>(joinPromises<V>(promises.releaseAsArray()).then(ifOk(std::forward<Reduce>(reduce))));
  } catch (...) {
    return Hopefully<R>(utils::ts::ExceptionOr<R>(utils::ts::captureException()));
  }
}

}  // namespace quvane::kj_asio
