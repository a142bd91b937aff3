// Foreign tick records from received blocks: the one place where the values the core read from
// a kind block become attributes of a record of korvex.quote.veltrix, built without running
// its constructor (the values are the ones Common's parsers would give).
// Runs where received frames are handed over (the session's receive thread, or the caller of
// _linkwell_on_message), with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <span>

#include "core/quote/foreign.h"

namespace korvex::py {

namespace nb = nanobind;

// The name a foreign contract gives its exchange, in every record, request and builder
// parameter: a published spelling, keep.
inline constexpr const char kExchangeField[] = "exchage";

// The identity and display values of one package's contract, made once and shared by the
// records of its blocks. REQUIRES: both display fields read as numbers.
struct ContractValues {
    std::array<nb::object, 5> identity;  // exchange (kExchangeField), symbol, ym, cp, strike
    nb::object denominator, multiply;
};
ContractValues contract_values(const quote::foreign::Contract& c);

// A new record of class `cls` (the record class of kind `kind`) filled from `values`.
nb::object new_foreign_record(nb::handle cls, int kind, const ContractValues& contract,
                              std::span<const quote::FieldValue> values);

}  // namespace korvex::py
