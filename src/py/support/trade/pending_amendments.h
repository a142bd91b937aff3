// The order fields that amendments not yet answered wrote into their orders' records (a
// change's price, order type and condition; every amendment's note), each with the value it held
// before, so that an amendment the broker refuses leaves its order as it was. A refused
// amendment puts back each field it wrote, but for one that a later amendment of the order has
// written since: that one, should it be refused too, puts back what the refused one found. An
// amendment the broker takes settles what it wrote, also against an earlier one refused after.
// Needs the interpreter lock. The tables change while no interpreter code runs (the values
// they drop are released afterwards), so code that a record's field runs finds them whole.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text/text_map.h"

namespace korvex::py {

namespace nb = nanobind;

class PendingAmendments {
  public:
    // Amendment `seq` of `record` is about to write the fields `names` (interned, kept for the
    // life of the process): keeps what they hold now.
    void sent(std::string_view seq, nb::handle record, std::span<PyObject* const> names);
    // The broker took, or refused, amendment `seq` of `record`. Nothing happens when `seq` names
    // no amendment of `record` still waiting for its answer.
    void taken(std::string_view seq, nb::handle record);
    void refused(std::string_view seq, nb::handle record);

    bool empty() const { return orders_.empty(); }

  private:
    struct Written {
        PyObject* name;
        nb::object before;
    };
    struct Amendment {
        std::string seq;
        std::vector<Written> fields;  // those no amendment taken since has settled
    };
    struct Order {
        nb::object record;
        std::vector<Amendment> waiting;  // in the order sent
    };
    using Released = std::vector<nb::object>;

    // The order that `seq` amends, when that is `record`; and where `seq` stands in it.
    Order* order_of(std::string_view seq, nb::handle record);
    static std::size_t index_of(const Order& order, std::string_view seq);
    static Written* field(std::vector<Written>& fields, PyObject* name);
    // Takes the fields of amendment `at` of `order` out into `released`.
    static void clear(Order& order, std::size_t at, Released& released);
    // Forgets the amendments of `record` that no longer own a field, and the order once none
    // is left.
    void settle(PyObject* record, Released& released);

    std::unordered_map<PyObject*, Order> orders_;  // by the record's identity
    text::TextMap<PyObject*> records_;             // the record each amendment amends
};

}  // namespace korvex::py
