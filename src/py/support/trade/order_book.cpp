/*
 * Builds the interned field names and status texts that the book's steps share, plus new book
 * records. Each table is built by its accessor and then returned by reference. book_record looks a
 * class up by name in the protocol module's namespace and calls it with no arguments.
 */
#include "py/support/trade/order_book.h"

#include <memory>
#include <string_view>

#include "core/trade/vocabulary.h"
#include "py/support/fast/module_class.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/new_text.h"

namespace korvex::py {

namespace {

BookTexts make_texts() {
    BookTexts t;
    // Index s is the trade::Status with that value, so statuses 0 through MatchedPart each get a
    // text and a code.
    for (int s = 0; s < kStatusCount; ++s) {
        const auto pair = trade::status_pair(static_cast<trade::Status>(s));
        t.status_text[s] = new_text(pair.text);
        t.status_code[s] = new_text(pair.code);
    }
    t.ordering = new_text(trade::kOrdering);
    t.ordering_cancel = new_text(trade::kOrderingCancel);
    t.ordering_del = new_text(trade::kOrderingDel);
    t.ordering_change = new_text(trade::kOrderingChange);
    t.start_code = new_text(trade::kStartCode);
    t.cancel_code = new_text(trade::kOrderedCancelCode);
    t.del_code = new_text(trade::kOrderedDelCode);
    t.change_code = new_text(trade::kOrderedChangeCode);
    t.rejected_code = new_text(trade::kRejectedCode);
    t.rejected_prefix = new_text(trade::kRejectedPrefix);
    t.sent_marker = new_text(std::string_view(&trade::kMarkSent, 1));
    return t;
}

BookNames make_names() {
    BookNames n;
// This makes one interned field per KORVEX_BOOK_NAMES entry, named as the field itself, so adding
// a name to the list adds both the member and its value.
#define KORVEX_BOOK_NAME(name) n.name = intern_forever(#name);
    KORVEX_BOOK_NAMES(KORVEX_BOOK_NAME)
#undef KORVEX_BOOK_NAME
    return n;
}

}  // namespace

const BookNames& book_names() {
    // names is a constinit static, so no dynamic initializer runs at load; the lambda builds the
    // table.
    static constinit MadeOnce<const BookNames> names{
        [] { return std::make_unique<const BookNames>(make_names()); }};
    return *names;
}

const BookTexts& book_texts() {
    static constinit MadeOnce<const BookTexts> texts{
        [] { return std::make_unique<const BookTexts>(make_texts()); }};
    return *texts;
}

nb::object book_record(const OrderProtocol& p, PyObject* name) {
    return make_plain(module_class(p.names, name).ptr());
}

}  // namespace korvex::py
