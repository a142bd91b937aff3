/*
 * Keeps a trading client's order book of Python records and frames its requests. send_order reads
 * and checks a request, numbers it from the book's counter, frames it through the module's
 * ServiceSpec.msg, then books a new order or marks the amended one pending. The report helpers
 * find, file and update records in the book's maps, which are keyed by sequence, network id, order
 * number and fill id. OrderProtocol::load must run before any request is handled, since it fills
 * the interned field names and the framing callable. book_texts and book_names are built once and
 * shared by all protocols.
 */
#include "py/support/order_protocol.h"

#include "core/trade/clock.h"
#include "core/trade/order_body.h"
#include "core/trade/vocabulary.h"
#include "py/support/args.h"
#include "py/support/pyops.h"
#include "py/support/record.h"

namespace korvex::py {

namespace {

// The new reference is kept, not released here: each interned name is stored in BookNames or an
// OrderProtocol list.
PyObject* intern(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) throw nb::python_error();
    return o;
}

BookTexts make_texts() {
    BookTexts t;
    // One text and one code per Status value from 0 to kStatusCount-1, so write_status can index
    // both arrays by the status cast to int.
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
    t.empty = new_text("");
    return t;
}

BookNames make_names() {
    BookNames n;
// Each listed name becomes a field holding the interned string of the same spelling:
// KORVEX_BOOK_NAME(price) sets n.price to intern("price").
#define KORVEX_BOOK_NAME(name) n.name = intern(#name);
    KORVEX_BOOK_NAMES(KORVEX_BOOK_NAME)
#undef KORVEX_BOOK_NAME
    return n;
}

enum class Amendment { None, Cancel, Change, Reduce };

Amendment amendment_of(std::string_view ex) {
    if (ex == trade::kCancelOrder) return Amendment::Cancel;
    // Both spellings of a change map to Change, and a delete maps to Reduce. A new order, or any
    // other exectype, is None and amends nothing.
    if (ex == trade::kChangeOrder || ex == trade::kChangeOrderUpper) return Amendment::Change;
    if (ex == trade::kDeleteOrder) return Amendment::Reduce;
    return Amendment::None;
}

// The kept order an amendment names; KeyError when the book lacks it.
nb::object amended_order(const OrderProtocol& p, const OrderBook& b, nb::handle request) {
    nb::object orderno = get_attr(request, book_names().orderno);
    nb::handle kept;
    // An empty orderno is looked up only when the protocol allows it as a key. Otherwise it gives
    // a KeyError carrying the empty value.
    if (p.empty_orderno_is_key || !is_empty_text(orderno)) kept = find(b.orderno_data, orderno);
    if (!kept) {
        PyErr_SetObject(PyExc_KeyError, orderno.ptr());
        throw nb::python_error();
    }
    return nb::borrow(kept);
}

// A sent amendment: the kept record takes the request's terms (a change) and note and shows
// the request pending, and is filed under the amendment's own number.
void mark_pending(const OrderProtocol& p, OrderBook& b, nb::handle kept, nb::handle request,
                  Amendment kind, const nb::str& seq) {
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    // Only a change takes the request's ordertype, ordercondition and price; every amendment takes
    // its note.
    if (kind == Amendment::Change)
        copy_attrs(kept, request, {n.ordertype, n.ordercondition, n.price});
    copy_attr(kept, request, n.note);
    set_attr(kept, n.statuscode,
             kind == Amendment::Cancel   ? t.cancel_code
             : kind == Amendment::Change ? t.change_code
                                         : p.reduce_code);
    set_attr(kept, n.orderstatus,
             kind == Amendment::Cancel   ? t.ordering_cancel
             : kind == Amendment::Change ? t.ordering_change
                                         : t.ordering_del);
    // A reduce leaves rawstatus as it was; a cancel or a change shows the sent marker.
    if (kind != Amendment::Reduce) set_attr(kept, n.rawstatus, t.sent_marker);
    // Filing under the amendment's own sequence lets reject, which also searches new_seq_data,
    // find the kept record when the amendment is refused.
    file(b.new_seq_data, seq, kept);
}

void read_request(const OrderProtocol& p, nb::handle obj, RequestFields& t) {
    read_request(obj, p.request_names, t);
}

// Refuses, naming the field, a request that the wire or the book could not carry: a control
// character would break the field layout, and the reports of an order whose quantity is not a
// whole number could not be applied to its record.
void check_request(const OrderProtocol& p, nb::handle request, const RequestFields& t) {
    // field_with_control gives the index of the first offending field, and request_fields turns
    // that index into the name quoted in the error.
    if (auto bad = trade::field_with_control(t.view()))
        throw nb::value_error(
            ("field '" + std::string(p.request_fields[*bad]) + "' contains a control character")
                .c_str());
    // Each quantity field is checked on the request object itself, and the error quotes the
    // offending value's repr.
    for (PyObject* name : p.quantity_names) {
        nb::object v = get_attr(request, name);
        if (!is_quantity(v))
            throw nb::value_error(("field '" + std::string(utf8(name)) + "' holds " +
                                   text_utf8(nb::repr(v)) + ", not a whole number")
                                      .c_str());
    }
}

}  // namespace

// Built on the first call, under the language's once-only initialization of a local static, and
// kept for the rest of the program.
const BookTexts& book_texts() {
    static const BookTexts texts = make_texts();
    return texts;
}

const BookNames& book_names() {
    static const BookNames names = make_names();
    return names;
}

// The qualified names only label argument errors from convert_to_bytes and convert_to_str. The
// lists are cleared first, so a second load does not append duplicates.
void OrderProtocol::load(nb::handle module, const char* order_reply_name,
                         const char* match_reply_name, std::string_view function_code) {
    bytes_qualname = std::string(class_name) + ".convert_to_bytes";
    str_qualname = std::string(class_name) + ".convert_to_str";
    request_names.clear();
    for (const char* name : request_fields) request_names.push_back(intern(name));
    quantity_names.clear();
    for (const char* name : quantity_fields) quantity_names.push_back(intern(name));
    function = new_text(function_code);
    // release() keeps a strong reference to each of the module's objects for as long as the
    // protocol holds the raw pointer.
    order_reply = nb::getattr(module, order_reply_name).release().ptr();
    match_reply = nb::getattr(module, match_reply_name).release().ptr();
    service_msg = nb::getattr(nb::getattr(module, "ServiceSpec"), "msg").release().ptr();
}

// Builds the order body without numbering, framing or booking anything.
nb::bytes convert_to_bytes(const OrderProtocol& p, nb::args args, nb::kwargs kwargs) {
    RequestFields t;
    read_request(p, request_argument(p.bytes_qualname.c_str(), args, kwargs), t);
    return to_bytes(trade::order_body(t.view()));
}

nb::str convert_to_str(const OrderProtocol& p, nb::args args, nb::kwargs kwargs) {
    RequestFields t;
    read_request(p, request_argument(p.str_qualname.c_str(), args, kwargs), t);
    // Signs the request's text with the protocol's oridata and signdata.
    return to_str(trade::signed_text(t.view(), p.oridata, p.signdata));
}

nb::tuple send_order(const OrderProtocol& p, OrderBook& b, nb::handle request) {
    RequestFields t;
    read_request(p, request, t);
    // Reading and checking come before the counter is touched, so a malformed request raises
    // before it takes a sequence number.
    check_request(p, request, t);

    const std::string seq_text = b.counter.next();
    if (seq_text.size() > trade::kSeqFieldWidth)
        throw nb::value_error(
            ("sequence number " + seq_text + " does not fit the 10-byte header field").c_str());
    nb::str seq = to_str(seq_text);

    const std::string_view ex = code_text(get_attr(request, book_names().exectype));
    const Amendment kind = amendment_of(ex);
    nb::object kept;
    // The kept order is looked up before framing, so a missing one raises KeyError with no record
    // filed or marked.
    if (kind != Amendment::None) kept = amended_order(p, b, request);

    const std::string body = trade::order_body(t.view());
    // The framing callable gets the function code, the sequence and the body as bytes. Items 0 and
    // 1 of its result are returned with the sequence.
    nb::object frames =
        nb::borrow(p.service_msg)(nb::handle(p.function), to_bytes(seq_text), to_bytes(body));
    nb::object msg = frames[0], plain = frames[1];

    // A new order is booked by the protocol's own hook, an amendment marks its kept order, and any
    // other exectype is only framed.
    if (ex == trade::kNewOrder)
        p.book_new_order(b, request, seq);
    else if (kept.is_valid())
        mark_pending(p, b, kept, request, kind, seq);
    return nb::make_tuple(seq, msg, plain);
}

// The sequence key is tried first and the order number second; empty texts are skipped, so a null
// handle means neither key found a record.
nb::handle find_order(const OrderBook& b, nb::handle key, nb::handle orderno) {
    nb::handle found;
    if (!is_empty_text(key)) found = find(b.seq_data, key);
    if (!found && !is_empty_text(orderno)) found = find(b.orderno_data, orderno);
    return found;
}

void open_new_order(OrderBook& b, nb::handle rec, nb::handle request, const nb::str& seq,
                    std::string_view tradedate) {
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    // A new order starts with zero matched, unmatched and deleted quantities.
    for (PyObject* name : {n.matchqty, n.nomatchqty, n.delqty})
        set_attr(rec, name, std::int64_t{0});
    set_attr(rec, n.statuscode, t.start_code);
    set_attr(rec, n.orderstatus, t.ordering);
    copy_attrs(rec, request, {n.ae, n.odrmedia, n.order_src});
    set_attr(rec, n.tradedate, tradedate);
    copy_attrs(rec, request, {n.op, n.aeflag, n.loginid, n.note});
    set_attr(rec, n.rawstatus, t.sent_marker);
    file(b.seq_data, seq, rec);
}

void file_new_order(OrderBook& b, nb::handle key, nb::handle networkid, nb::handle orderno,
                    nb::handle rec) {
    // The same record is filed under every non-empty key, so one record can sit in all three maps
    // at once.
    if (!is_empty_text(key)) file(b.seq_data, key, rec);
    if (!is_empty_text(networkid)) file(b.networkid_data, networkid, rec);
    if (!is_empty_text(orderno)) file(b.orderno_data, orderno, rec);
}

bool fill_seen(const OrderBook& b, nb::handle execid) {
    // A fill with an empty execid never counts as seen, so such fills are always applied and never
    // filed.
    return !is_empty_text(execid) && find(b.match_data, execid);
}

void file_fill(OrderBook& b, nb::handle execid, nb::handle match) {
    if (!is_empty_text(execid)) file(b.match_data, execid, match);
}

void write_quantities(nb::handle rec, const trade::QuantityChange& c) {
    const BookNames& n = book_names();
    // Only the quantities the change carries are written; the record keeps the others.
    if (c.matchqty) set_attr(rec, n.matchqty, *c.matchqty);
    if (c.delqty) set_attr(rec, n.delqty, *c.delqty);
    if (c.nomatchqty) set_attr(rec, n.nomatchqty, *c.nomatchqty);
}

void write_status(nb::handle rec, trade::Status status, nb::handle report_text,
                  nb::handle report_code) {
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    // FromReport copies the report's own text and code, and Keep leaves the record untouched. Any
    // other status takes the fixed pair at its index.
    if (status == trade::Status::FromReport) {
        set_attr(rec, n.orderstatus, report_text);
        set_attr(rec, n.statuscode, report_code);
    } else if (status != trade::Status::Keep) {
        const auto s = static_cast<int>(status);
        set_attr(rec, n.orderstatus, t.status_text[s]);
        set_attr(rec, n.statuscode, t.status_code[s]);
    }
}

nb::object reject(OrderBook& b, nb::handle returncode, nb::handle message, nb::handle seq) {
    // A falsy sequence rejects nothing. Otherwise the search covers new orders in seq_data, then
    // amendments in new_seq_data.
    if (!is_true(seq)) return nb::none();
    nb::object found = nb::borrow(find(b.seq_data, seq));
    if (!found.is_valid()) found = nb::borrow(find(b.new_seq_data, seq));
    if (!found.is_valid()) return nb::none();
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    // The status is the rejected prefix followed directly by the return code, then a space and the
    // message: code 12 with message "bad" gives the prefix followed by "12 bad".
    nb::object status =
        nb::str("{}{} {}").format(nb::handle(t.rejected_prefix), returncode, message);
    set_attr(found, n.orderstatus, status);
    set_attr(found, n.statuscode, t.rejected_code);
    set_attr(found, n.mdate, stamp_now());
    return found;
}

std::string stamp_now() {
    return trade::local_time(trade::kDateTimeFormat);
}

void add_order_constants(nb::handle cls,
                         std::span<const std::pair<const char*, std::string_view>> between) {
    using Constant = std::pair<const char*, std::string_view>;
    static constexpr Constant statuses[] = {
        {"START", trade::kStartCode},
        {"ORDERING", trade::kOrdering},
        {"ORDERINGCANCEL", trade::kOrderingCancel},
        {"ORDERINGDEL", trade::kOrderingDel},
        {"ORDERINGCHANGE", trade::kOrderingChange},
        {"ORDERED", trade::kOrdered},
        {"ORDEREDCANCEL", trade::kOrderedCancel},
        {"ORDEREDDEL", trade::kOrderedDel},
        {"ORDEREDCHANGE", trade::kOrderedChange},
        {"MATCHED", trade::kMatched},
        {"MATCHEDPART", trade::kMatchedPart},
        {"ORDERED_CODE", trade::kOrderedCode},
        {"ORDEREDCANCEL_CODE", trade::kOrderedCancelCode},
        {"ORDEREDDEL_CODE", trade::kOrderedDelCode},
        {"ORDEREDCHANGE_CODE", trade::kOrderedChangeCode},
        {"MATCHED_CODE", trade::kMatchedCode},
        {"MATCHEDPART_CODE", trade::kMatchedPartCode},
    };
    static constexpr Constant kinds[] = {
        {"NEW_ORDER", trade::kNewOrder},       {"CANCEL_ORDER", trade::kCancelOrder},
        {"DELETE_ORDER", trade::kDeleteOrder}, {"CHANGE_ORDER", trade::kChangeOrder},
        {"ERROR_REPLY", trade::kErrorReply},   {"PART_MATCH", trade::kPartMatch},
        {"FULL_MATCH", trade::kFullMatch},     {"ODRSRC", trade::kOdrSrc},
        {"ODRMEDIA", trade::kOdrMedia},        {"ORDER_SRC", trade::kOrderSrc},
        {"INFOR_SRC", trade::kInforSrc},
    };
    // Groups are set in the order statuses, between, kinds, so a name repeated in a later group
    // overwrites the earlier value.
    for (auto group :
         {std::span<const Constant>(statuses), between, std::span<const Constant>(kinds)})
        for (const auto& [name, value] : group) nb::setattr(cls, name, to_str(value));
}

void add_request_record(nb::handle cls, const char* name, std::span<const char* const> fields,
                        std::initializer_list<std::pair<const char*, const char*>> numbers) {
    // These fields default to the class constant of the same meaning, so add_order_constants must
    // have run on cls first.
    static constexpr std::pair<const char*, const char*> sources[] = {{"odrsrc", "ODRSRC"},
                                                                      {"odrmedia", "ODRMEDIA"},
                                                                      {"order_src", "ORDER_SRC"},
                                                                      {"infor_src", "INFOR_SRC"}};
    std::vector<Field> out;
    for (const char* field : fields) {
        const std::string_view n = field;
        nb::object value = nb::str("");
        const char* type = "str";
        // A field listed in numbers defaults to 0 with its declared type. If it is also a source
        // field, the constant replaces the 0 but the declared type stays.
        for (const auto& [number, declared] : numbers)
            if (n == number) {
                value = nb::int_(0);
                type = declared;
            }
        for (const auto& [source, constant] : sources)
            if (n == source) value = nb::getattr(cls, constant);
        // Applied last, so id and aeflag always default to "N" and "0" whatever the rules above
        // gave them.
        if (n == "id")
            value = nb::str("N");
        else if (n == "aeflag")
            value = nb::str("0");
        out.push_back({field, type, value});
    }
    make_record_class(cls, {name, "", out, RecordKind::Plain});
}

}  // namespace korvex::py
