// A minimal result-or-error value for C++20 (std::expected arrives with C++23).
// Every subsystem returns its own error type through it; nothing here throws.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace k7r {

// Marks a value as the error, so that an Expected whose T and E are the same type can still tell
// `return text` from `return unexpected(text)`.
template <class E>
struct Unexpected {
  E error;
};

// The decayed type means the error is held by value, even when an lvalue is passed.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  // Default construction means success: `return {}` in a function returning Expected<void, E>.
  Expected() requires std::is_void_v<T> || std::is_default_constructible_v<T>
      : value_(std::in_place_index<0>) {}
  // Excludes Expected itself, so that copies and moves go to their own constructors.
  template <class U = T>
  requires(!std::is_void_v<T> && std::is_constructible_v<T, U&&> &&
           !std::is_same_v<std::decay_t<U>, Expected>) Expected(U&& value)
      : value_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  Expected(Unexpected<G> error) : value_(std::in_place_index<1>, std::move(error.error)) {}

  bool has_value() const noexcept { return value_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // U repeats T so that the constraint is checked per call; with T = void, a plain T& would not
  // compile.
  template <class U = T>
  requires(!std::is_void_v<U>) U& value() & {
    assert(has_value());
    return std::get<0>(value_);
  }
  template <class U = T>
  requires(!std::is_void_v<U>) const U& value() const& {
    assert(has_value());
    return std::get<0>(value_);
  }
  // Refers into the expiring Expected: move the value out before that object is gone.
  template <class U = T>
  requires(!std::is_void_v<U>) U && value() && {
    assert(has_value());
    return std::get<0>(std::move(value_));
  }
  template <class U = T>
  requires(!std::is_void_v<U>) U* operator->() { return &value(); }
  template <class U = T>
  requires(!std::is_void_v<U>) U& operator*() & { return value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(value_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(value_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(value_));
  }

 private:
  // Stands in for void, which a variant cannot hold.
  struct Empty {};
  using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;
  // Accessed by index, never by type, since both alternatives may be the same type.
  std::variant<Stored, E> value_;
};

}  // namespace k7r
