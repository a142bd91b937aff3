/*
 * Links Python reply records to the client's AwaitedReplies, using each record object's address as
 * its id. hand_over reads the record's five contract fields as UTF-8 text and passes them on with
 * that id. is_answer and still_awaited check the same id against a query's ticket or against the
 * waiting set.
 */
#include "py/support/quote/awaited_reply.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "py/support/interp/native_state.h"
#include "py/support/records/foreign_records.h"

namespace korvex::py {

namespace kf = korvex::quote::foreign;

namespace {

// A record's contract fields, in the order of a contract key.
constexpr std::array<const char*, 5> kContractFields = {kExchangeField, "symbol", "ym", "strike",
                                                        "cp"};

kf::AwaitedReplies::RecordId id_of(nb::handle record) {
    // The id is the record's address, so it matches only the same Python object, and only while
    // that object is alive.
    return reinterpret_cast<kf::AwaitedReplies::RecordId>(record.ptr());
}

}  // namespace

std::shared_ptr<kf::AwaitedReplies> awaited_replies(nb::handle self) {
    return native_state<kf::AwaitedReplies>(self, "_awaited_replies", "korvex.awaited_replies");
}

bool Awaiting::is_answer(nb::handle record) const {
    return awaited_.replies->is_answer(awaited_.kind, ticket_, id_of(record));
}

bool hand_over(kf::AwaitedReplies& replies, int kind, nb::handle record) {
    // The five objects stay in `values` until replies.hand_over returns, because each string_view
    // points into the UTF-8 buffer of its str object.
    std::array<nb::object, 5> values;
    std::array<std::string_view, 5> contract;
    for (std::size_t i = 0; i < kContractFields.size(); ++i) {
        values[i] = nb::getattr(record, kContractFields[i]);
        if (!PyUnicode_Check(values[i].ptr())) return false;  // no request names such a field
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(values[i].ptr(), &size);
        if (!text) throw nb::python_error();
        contract[i] = std::string_view(text, static_cast<std::size_t>(size));
    }
    return replies.hand_over(kind, contract, id_of(record));
}

bool still_awaited(const kf::AwaitedReplies& replies, int kind, nb::handle record) {
    return replies.still_awaited(kind, id_of(record));
}

}  // namespace korvex::py
