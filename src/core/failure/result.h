// A value or the Failure that prevented it, as every fallible function of the core returns it;
// Result<void> is success or a failure. Ignoring one is a compile error ([[nodiscard]]): a
// failure is handled or passed on, never dropped unseen. Success costs one null pointer beside
// the value (a failure is allocated), so the hot paths pay next to nothing for the failures that
// do not happen.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "core/failure/failure.h"

namespace korvex {

template <class T>
class Result;

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;  // success
    Result(Failure failure) : failure_(std::make_unique<Failure>(std::move(failure))) {}
    Result(const Result& other)
        : failure_(other.failure_ ? std::make_unique<Failure>(*other.failure_) : nullptr) {}
    Result(Result&&) noexcept = default;
    Result& operator=(const Result& other) {
        if (this != &other) *this = Result(other);
        return *this;
    }
    Result& operator=(Result&&) noexcept = default;

    bool ok() const { return !failure_; }
    // REQUIRES: !ok().
    const Failure& failure() const& { return *failure_; }
    Failure&& failure() && { return std::move(*failure_); }

  private:
    std::unique_ptr<Failure> failure_;  // null: success
};

template <class T>
class [[nodiscard]] Result {
    static_assert(std::is_default_constructible_v<T>, "a failed Result holds T's default value");

  public:
    Result(T&& value) : value_(std::move(value)) {}
    Result(const T& value) : value_(value) {}
    Result(Failure failure) : status_(std::move(failure)) {}

    bool ok() const { return status_.ok(); }
    // REQUIRES: ok().
    T& value() & { return value_; }
    const T& value() const& { return value_; }
    T&& value() && { return std::move(value_); }
    // REQUIRES: !ok().
    const Failure& failure() const& { return status_.failure(); }
    Failure&& failure() && { return std::move(status_).failure(); }

  private:
    T value_{};
    Result<void> status_;
};

// Success of a Result<void>, for return statements that say so.
inline Result<void> success() {
    return {};
}

}  // namespace korvex
