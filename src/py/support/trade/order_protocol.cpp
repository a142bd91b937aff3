/*
 * Turns a protocol module's OrderProtocolTable into the OrderProtocol used at run time. It interns
 * the request and report field names and resolves each field the table names to its position in
 * the request or report field list. It also reads the order book's record class names and texts
 * once, here. The helpers search a field list by name and raise RuntimeError when the name is
 * absent, so a table naming a field its record lacks stops the module from loading instead of
 * failing on an order.
 */
#include "py/support/trade/order_protocol.h"

#include <string>
#include <string_view>
#include <vector>

#include "py/support/interp/errors.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/new_text.h"

namespace korvex::py {

namespace {

// Where the report field `name` stands; the module fails to load when the report lacks it.
std::size_t position(const ReportClass& report, std::string_view name) {
    // A linear search where the first match wins, so a field name listed twice resolves to its
    // first position.
    for (std::size_t i = 0; i < report.fields.size(); ++i)
        if (report.fields[i].name == name) return i;
    // Reached only when no report field has the name.
    raise_error(PyExc_RuntimeError,
                (std::string(report.name) + " has no field " + std::string(name)).c_str());
}

// Where the request field `name` stands; the module fails to load when the request lacks it.
std::size_t request_position(const OrderProtocolTable& t, std::string_view name) {
    for (std::size_t i = 0; i < t.request_fields.size(); ++i)
        if (t.request_fields[i] == name) return i;
    raise_error(PyExc_RuntimeError,
                (std::string(t.request_record) + " has no field " + std::string(name)).c_str());
}

// Gives one FieldSet per FieldCopy, in table order: the record field name interned, and the report
// position read from `from` when it is set, else from the report field of the same name. For
// example, trimmed("x") gives {interned "x", position of "x", strip true}.
FieldSets resolve(const ReportClass& report, const FieldCopies& copies) {
    FieldSets out;
    for (const FieldCopy& c : copies)
        out.push_back({intern_forever(c.to), position(report, c.from ? c.from : c.to), c.strip});
    return out;
}

// Both report kinds share this part. The names go in report order, so names[i] belongs to report
// field i; the network id position comes from the field name the caller passes.
void load_report(LoadedReport& l, const ReportClass& report, const char* networkid) {
    for (const ReportField& f : report.fields) l.names.push_back(intern_forever(f.name));
    l.exectype = position(report, "exectype");
    l.orderno = position(report, "orderno");
    l.networkid = position(report, networkid);
}

std::vector<PyObject*> interned(std::span<const char* const> names) {
    std::vector<PyObject*> out;
    for (const char* name : names) out.push_back(intern_forever(name));
    return out;
}

}  // namespace

// Every position is resolved here rather than on each report, so all lookups by name happen once
// per module.
const OrderProtocol& load_order_protocol(nb::handle module, const OrderProtocolTable& t) {
    auto* p = new OrderProtocol;  // kept for the life of the process, as the class refers to it
    p->t = &t;
    p->bytes_qualname = std::string(t.class_name) + ".convert_to_bytes";
    p->str_qualname = std::string(t.class_name) + ".convert_to_str";
    p->request_names = interned(t.request_fields);
    p->exectype = request_position(t, "exectype");
    for (const char* name : t.quantity_fields) p->quantities.push_back(request_position(t, name));
    for (const PriceField& f : t.price_fields)
        p->prices.push_back({request_position(t, f.name), f.every_request});
    for (const char* name : t.booked) p->booked.push_back(request_position(t, name));
    p->sources = {request_position(t, "ae"), request_position(t, "odrmedia"),
                  request_position(t, "order_src")};
    p->logins = {request_position(t, "op"), request_position(t, "aeflag"),
                 request_position(t, "loginid"), request_position(t, "note")};
    p->function = std::string(t.function_code);
    // The borrowed dict is released into a bare pointer, keeping one strong reference for good;
    // later lookups of the record classes go through this namespace.
    p->names = nb::borrow(PyModule_GetDict(module.ptr())).release().ptr();
    p->order_reply = intern_forever(t.order_reply);
    p->match_reply = intern_forever(t.match_reply);
    p->reduce_code = new_text(t.reduce_code);
    // With an empty marker, `marker` stays null.
    if (!t.marker.empty()) p->marker = new_text(t.marker);

    const ReportClass& reply = t.reply.record;
    load_report(p->reply, reply, t.reply.networkid);
    // `key` stays unset when the table names no key field.
    if (t.reply.key) p->reply.key = position(reply, t.reply.key);
    p->reply.orderstatus = position(reply, "orderstatus");
    p->reply.statuscode = position(reply, "statuscode");
    p->reply.changed = resolve(reply, t.reply.changed);
    p->reply.booked = resolve(reply, t.reply.booked);
    p->reply.opened = resolve(reply, t.reply.opened);
    p->reply.both = resolve(reply, t.reply.both);

    const ReportClass& match = t.match.record;
    // Match reports always use the field named "networkid".
    load_report(p->match, match, "networkid");
    p->match.execid = position(match, "execid");
    p->match.tradedate = position(match, "tradedate");
    p->match.match = resolve(match, t.match.match);
    p->match.booked = resolve(match, t.match.booked);
    p->match.opened = resolve(match, t.match.opened);
    return *p;
}

}  // namespace korvex::py
