// A value or the Failure that prevented it, as every fallible function of the core returns it;
// Result<void> is success or a failure. Ignoring one is a compile error ([[nodiscard]]): a
// failure is handled or passed on, never dropped unseen. A successful Result<void> is one null
// pointer, so the hot paths pay nothing for the failures that do not happen.
#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "core/failure/failure.h"

namespace korvex {

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    // REQUIRES: ok().
    T& value() & { return *std::get_if<0>(&v_); }
    const T& value() const& { return *std::get_if<0>(&v_); }
    T&& value() && { return std::move(*std::get_if<0>(&v_)); }
    // REQUIRES: !ok().
    const Failure& failure() const& { return *std::get_if<1>(&v_); }
    Failure&& failure() && { return std::move(*std::get_if<1>(&v_)); }

  private:
    std::variant<T, Failure> v_;
};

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

// Success of a Result<void>, for return statements that say so.
inline Result<void> success() {
    return {};
}

}  // namespace korvex
