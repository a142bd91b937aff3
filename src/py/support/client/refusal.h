// A refusal: a public method that declines its work answers with a value, the one that method
// answers with (a result record with ok false, a (False, text) pair, an order result with issend
// false and its errorcode, an Error text), never with an exception: failures are raised,
// refusals answered. A check returns a Refusal, empty when the call goes on, else holding what
// the call answers with at once: its result, or the text its result is made of where the check
// says so (told to on_error already where the method tells of its refusals). Needs the interpreter
// lock.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

namespace korvex::py {

namespace nb = nanobind;

class [[nodiscard]] Refusal {
  public:
    Refusal() = default;  // none: the call goes on
    Refusal(nb::object answer) : answer_(std::move(answer)) {}

    explicit operator bool() const { return answer_.is_valid(); }
    // REQUIRES: a refusal.
    nb::object answer() const { return answer_; }

  private:
    nb::object answer_;
};

}  // namespace korvex::py
