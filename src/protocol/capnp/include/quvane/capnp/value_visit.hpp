#pragma once

// The one way client code reads the two unions of the session protocol: a visit calls an overload
// set with the payload of the alternative that the discriminant names, after checking it.

#include <cstdint>
#include <utility>

#include "quvane/capnp/session_schema.hpp"

namespace quvane {

namespace detail {
/// QVException "Value::Reader contains an unknown union alternative".
[[noreturn]] void throwUnknownValueAlternative();
/// QVException "Result::Reader contains an unknown union alternative".
[[noreturn]] void throwUnknownResultAlternative();
}  // namespace detail

/// Calls `f` with an int64_t, a double, a Complex reader, a Text reader or a VectorData reader.
/// A Value whose data section ends before its discriminant reads as int64.
template <typename F>
decltype(auto) doVisit(quvane_capnp::Value::Reader value, F&& f) {
  using Which = quvane_capnp::Value::Which;
  switch (value.which()) {
    case Which::INT64: return std::forward<F>(f)(static_cast<int64_t>(value.getInt64()));
    case Which::DOUBLE: return std::forward<F>(f)(static_cast<double>(value.getDouble()));
    case Which::COMPLEX: return std::forward<F>(f)(value.getComplex());
    case Which::STRING: return std::forward<F>(f)(value.getString());
    case Which::VECTOR_DATA: return std::forward<F>(f)(value.getVectorData());
  }
  detail::throwUnknownValueAlternative();
}

/// Calls `f` with the AnnotatedValue reader of `value` or with the ServerError reader of `error`.
template <typename F>
decltype(auto) doVisit(quvane_capnp::Result::Reader result, F&& f) {
  using Which = quvane_capnp::Result::Which;
  switch (result.which()) {
    case Which::VALUE: return std::forward<F>(f)(result.getValue());
    case Which::ERROR: return std::forward<F>(f)(result.getError());
  }
  detail::throwUnknownResultAlternative();
}

/// An overload set made of lambdas.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace quvane
