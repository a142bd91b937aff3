/*
 * Applies a server's order report, fill or rejection to the book's order records. parse_reply and
 * parse_match both locate the record with find_order and let the report table's rules compute an
 * OrderChange from the record as it stands before any field of it is overwritten. write_change
 * then writes quantities, status and markers, and an order the book lacks gets a new record filed
 * under every non-empty key by file_new_order. Fills are remembered in match_data by execution id
 * so a repeat is ignored, and reject looks in seq_data, then among pending amendments in
 * new_seq_data.
 */
#include "py/support/trade/order_reports.h"

#include <string>
#include <string_view>

#include "core/trade/clock.h"
#include "core/trade/vocabulary.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/values.h"

namespace korvex::py {

namespace {

// Local wall-clock time in trade::kDateTimeFormat, written to each touched record's mdate.
std::string stamp_now() {
    return trade::local_time(trade::kDateTimeFormat);
}

// The book's record for a sequence text, else for the order number. An empty text finds nothing.
nb::handle find_order(const OrderBook& b, nb::handle key, nb::handle orderno) {
    nb::handle found;
    // The sequence text is tried first; the order number is consulted only when that finds
    // nothing.
    if (!is_empty_text(key)) found = find(b.seq_data, key);
    if (!found && !is_empty_text(orderno)) found = find(b.orderno_data, orderno);
    return found;
}

// Files a record made from a report under each of its keys that is not empty.
void file_new_order(OrderBook& b, nb::handle key, nb::handle networkid, nb::handle orderno,
                    nb::handle rec) {
    if (!is_empty_text(key)) file(b.seq_data, key, rec);
    if (!is_empty_text(networkid)) file(b.networkid_data, networkid, rec);
    if (!is_empty_text(orderno)) file(b.orderno_data, orderno, rec);
}

// ---- what a report changes --------------------------------------------------------------

void copy_fields(nb::handle rec, std::span<const nb::object> v, const FieldSets& fields) {
    // Each FieldSet names a record attribute and a position in the report values; `strip` trims
    // the value before it is set.
    for (const FieldSet& f : fields) {
        if (f.strip)
            set_attr(rec, f.name, stripped(v[f.pos]));
        else
            set_attr(rec, f.name, v[f.pos]);
    }
}

// Quantities, status and markers. `report_text`/`report_code` serve Status::FromReport.
void write_change(const OrderProtocol& p, nb::handle rec, const trade::OrderChange& c,
                  nb::handle report_text = {}, nb::handle report_code = {}) {
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    // Each quantity is written only when the rules produced one, so an absent quantity keeps the
    // record's value.
    if (c.matchqty) set_attr(rec, n.matchqty, *c.matchqty);
    if (c.delqty) set_attr(rec, n.delqty, *c.delqty);
    if (c.nomatchqty) set_attr(rec, n.nomatchqty, *c.nomatchqty);
    // FromReport copies the report's own status text and code; Keep leaves both untouched; any
    // other status indexes the book's text tables by its enum value.
    if (c.status == trade::Status::FromReport) {
        set_attr(rec, n.orderstatus, report_text);
        set_attr(rec, n.statuscode, report_code);
    } else if (c.status != trade::Status::Keep) {
        const auto s = static_cast<int>(c.status);
        set_attr(rec, n.orderstatus, t.status_text[s]);
        set_attr(rec, n.statuscode, t.status_code[s]);
    }
    // With neither report markers nor a protocol marker, rawstatus stays as it is.
    if (c.markers.empty() && !p.marker) return;
    nb::object markers = c.markers.empty() ? nb::borrow(p.marker) : nb::steal(new_text(c.markers));
    // When both exist, the protocol marker follows the report's markers, and the result is
    // appended to the existing rawstatus.
    if (!c.markers.empty() && p.marker) markers = appended(markers, p.marker);
    set_attr(rec, n.rawstatus, appended(get_attr(rec, n.rawstatus), markers));
}

}  // namespace

nb::object parse_reply(const OrderProtocol& p, OrderBook& b, std::span<const nb::object> v,
                       nb::handle seq) {
    const OrderProtocol::Reply& l = p.reply;
    const OrderReportTable& t = p.t->reply;
    const ReportValues r = l.values(v, t.record.name);
    const nb::handle orderno = v[l.orderno], networkid = v[l.networkid];
    const std::string_view ex = code_text(v[l.exectype]);
    const nb::handle status = v[l.orderstatus], code = v[l.statuscode];

    nb::object rec;
    // A table with a key field uses that value as given; otherwise `seq` is trimmed.
    const nb::object key = l.key ? nb::borrow(v[*l.key]) : stripped(seq);
    const nb::handle found = find_order(b, key, orderno);
    if (found) {
        rec = nb::borrow(found);
        // The rules run before any copy, so they see the record's prior values, and a rules
        // failure raises with the record still unchanged.
        const trade::OrderChange c = value_or_raise(t.rules(rec, r, ex));
        if (ex == trade::kChangeOrder) copy_fields(rec, v, l.changed);
        copy_fields(rec, v, l.booked);
        if (t.booked_takes_seq) set_attr(rec, book_names().seq, seq);
        write_change(p, rec, c, status, code);
        // A new order is filed only by its sequence when sent; its network id and order number
        // first arrive with this report.
        if (ex == trade::kNewOrder) {
            if (!is_empty_text(networkid)) file(b.networkid_data, networkid, rec);
            if (!is_empty_text(orderno)) file(b.orderno_data, orderno, rec);
        }
    } else {
        rec = book_record(p, p.order_reply);
        copy_fields(rec, v, l.opened);
        set_attr(rec, book_names().seq, seq);
        write_change(p, rec, value_or_raise(t.rules({}, r, ex)), status, code);
        // With a key field, the new record is still filed under the trimmed `seq`, not under that
        // field's value.
        file_new_order(b, l.key ? stripped(seq) : key, networkid, orderno, rec);
    }
    copy_fields(rec, v, l.both);
    set_attr(rec, book_names().mdate, stamp_now());
    // Only a booked order with a text key can have an amendment waiting, so a new record never
    // resolves one.
    if (found && !b.pending.empty() && PyUnicode_Check(key.ptr())) {
        if (ex == trade::kErrorReply)
            b.pending.refused(utf8(key), rec);
        else
            b.pending.taken(utf8(key), rec);
    }
    return rec;
}

nb::object parse_match(const OrderProtocol& p, OrderBook& b, std::span<const nb::object> v,
                       nb::handle seq) {
    const OrderProtocol::Match& l = p.match;
    const MatchReportTable& t = p.t->match;
    const BookNames& n = book_names();
    const nb::handle execid = v[l.execid], orderno = v[l.orderno], networkid = v[l.networkid];
    // A repeated execution id returns None before any record is built or changed.
    if (!is_empty_text(execid) && find(b.match_data, execid)) return nb::none();
    const ReportValues r = l.values(v, t.record.name);
    const std::string_view ex = code_text(v[l.exectype]);
    const std::string stamp = stamp_now();

    nb::object match = book_record(p, p.match_reply);
    copy_fields(match, v, l.match);
    set_attr(match, n.mdate, stamp);

    const nb::object key = stripped(seq);
    nb::object rec;
    if (nb::handle found = find_order(b, key, orderno)) {
        rec = nb::borrow(found);
        const trade::OrderChange c = value_or_raise(t.rules(rec, r, ex));
        set_attr(rec, n.orderno, orderno);
        set_attr(rec, n.tradedate, v[l.tradedate]);
        // A record that already has a truthy `seq` keeps it.
        if (!is_true(get_attr(rec, n.seq))) set_attr(rec, n.seq, seq);
        set_attr(rec, n.mdate, stamp);
        set_attr(rec, n.networkid, networkid);
        copy_fields(rec, v, l.booked);
        write_change(p, rec, c);
    } else {
        rec = book_record(p, p.order_reply);
        copy_fields(rec, v, l.opened);
        set_attr(rec, n.seq, seq);
        set_attr(rec, n.mdate, stamp);
        write_change(p, rec, value_or_raise(t.rules({}, r, ex)));
        file_new_order(b, key, networkid, orderno, rec);
    }
    // The execution id is filed last, so a fill whose rules raised is not remembered as applied.
    if (!is_empty_text(execid)) file(b.match_data, execid, match);
    return nb::make_tuple(rec, match);
}

nb::object reject(OrderBook& b, nb::handle returncode, nb::handle message, nb::handle seq) {
    // A falsy `seq` finds nothing.
    if (!is_true(seq)) return nb::none();
    nb::object found = nb::borrow(find(b.seq_data, seq));
    if (!found.is_valid()) {
        // Not a booked order: a pending amendment is looked up, and refusing it restores what it
        // wrote.
        found = nb::borrow(find(b.new_seq_data, seq));
        if (!found.is_valid()) return nb::none();
        if (PyUnicode_Check(seq.ptr())) b.pending.refused(utf8(seq), found);
    }
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    // Status reads as rejected_prefix, return code, a space, then the message.
    nb::object status =
        nb::str("{}{} {}").format(nb::handle(t.rejected_prefix), returncode, message);
    set_attr(found, n.orderstatus, status);
    set_attr(found, n.statuscode, t.rejected_code);
    set_attr(found, n.mdate, stamp_now());
    return found;
}

}  // namespace korvex::py
