/*
 * Builds the Python-facing parts of an order protocol class from its table. It re-exports the
 * table's imports before the table is read, then sets the class constants and makes the nested
 * request record class. It also composes the help texts of the class and its methods and writes
 * their signatures. add_order_constants has to run before add_request_record, because the source
 * fields' defaults are read back from the class's constants. Every help text and signature is
 * built from the table's own names, so each protocol names its own record classes and function
 * code.
 */
#include "py/support/trade/order_protocol_class.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/trade/vocabulary.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/signature.h"
#include "py/support/records/record.h"

namespace korvex::py {

const OrderProtocol& load_order_module(nb::module_ m, const OrderProtocolTable& t) {
    // The imports are re-exported in the order the table lists them, all before
    // load_order_protocol reads the module.
    for (const char* name : t.imports) import_all(m, name);
    return load_order_protocol(m, t);
}

// The constants are set in three groups: the statuses, then the protocol's own `between`, then the
// kinds. Each value is set as text through to_str. Because every group is set with setattr, a
// later group overwrites an earlier constant of the same name.
void add_order_constants(nb::handle cls, std::span<const Constant> between) {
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
    for (auto group :
         {std::span<const Constant>(statuses), between, std::span<const Constant>(kinds)})
        for (const auto& [name, value] : group) nb::setattr(cls, name, to_str(value));
}

// Each field starts as "" of type str. A name in `numbers` becomes int 0 with its declared type. A
// source field takes the class constant, so "odrmedia" gets cls.ODRMEDIA. id becomes "N" and
// aeflag becomes "0". The field order is kept, so the record's order is the wire order.
void add_request_record(nb::handle cls, const char* name, std::span<const char* const> fields,
                        std::span<const std::pair<const char*, const char*>> numbers,
                        std::span<const ReportField> report) {
    static constexpr std::pair<const char*, const char*> sources[] = {{"odrsrc", "ODRSRC"},
                                                                      {"odrmedia", "ODRMEDIA"},
                                                                      {"order_src", "ORDER_SRC"},
                                                                      {"infor_src", "INFOR_SRC"}};
    std::vector<Field> out;
    for (const char* field : fields) {
        const std::string_view n = field;
        nb::object value = nb::str("");
        const char* type = "str";
        // Every entry in `numbers` is checked, so if a name is listed twice, the last entry's type
        // wins.
        for (const auto& [number, declared] : numbers)
            if (n == number) {
                value = nb::int_(0);
                type = declared;
            }
        // getattr reads the constant from the class, so the constants must already be set; a
        // missing one makes this fail.
        for (const auto& [source, constant] : sources)
            if (n == source) value = nb::getattr(cls, constant);
        if (n == "id")
            value = nb::str("N");
        else if (n == "aeflag")
            value = nb::str("0");
        Field f{field, type, value};
        if (n == "exectype")
            f.codes = &kRequestKinds;
        else if (n == "id")
            f.codes = &kSignMarker;
        // exectype and id keep the codes set just above. Any other field takes the codes of the
        // first report field with the same name that has codes, and stays uncoded if none does.
        for (const ReportField& r : report)
            if (!f.codes && n == r.name) f.codes = r.codes;
        out.push_back(std::move(f));
    }
    // The doc names the protocol class through its __name__, read from the class itself.
    const std::string doc = std::string(
                                "The request record: the fields of one request frame, in "
                                "the order they are sent. ") +
                            nb::str(cls.attr("__name__")).c_str() +
                            ".order_send() numbers, books and frames it.";
    make_record_class(cls, {name, doc, out, RecordKind::Plain});
}

OrderProtocolHelp order_protocol_help(const OrderProtocolTable& t) {
    // Every text below is built from these table names. For example, with request record "Send200"
    // and function code "200", the class text reads "(Send200, function "200")".
    const std::string cls = t.class_name, request = t.request_record, record = t.order_reply,
                      reply = t.reply.record.name, match = t.match.record.name;
    OrderProtocolHelp h;
    h.cls =
        "The order protocol of a trading client (its _replylogic), which holds the "
        "connection: it numbers, books and frames the requests (" +
        request + ", function \"" + std::string(t.function_code) +
        "\"), and applies the order reports (" + reply + "), fills (" + match +
        ") and error answers to its order book, which holds one live " + record +
        " per order, the very record the application gets, under every key it has "
        "(_SeqData and _NewSeqData by sequence number, _ordernoData by order number, "
        "_NetWorkidData by network id; fills in _matchData by execution id). Its constants "
        "name the status texts and codes, the request and report kinds and the request "
        "sources (" +
        cls + ".NEW_ORDER, ...).";
    h.init = "Makes the protocol object: an empty order book and a new sequence counter.";
    h.order_send = "Numbers the request `obj` (a " + request +
                   "), books it and frames it: returns (its sequence number, the frame as sent, "
                   "the frame before the outbound transform). A new order gets a new " +
                   record +
                   " in the book; an amendment marks the booked record of its orderno "
                   "as pending, and raises KeyError when the book holds no such order.";
    h.parse_reply = "Applies one order report `obj` (a " + reply +
                    ") whose frame header carried the sequence number `seq`: updates the booked " +
                    record +
                    " of its order, or books a new one for an order the book lacks, "
                    "and returns it.";
    h.parse_match = "Applies one fill `obj` (a " + match +
                    ") whose frame header carried `seq`: makes its " + t.match_reply +
                    " and updates the order's " + record +
                    " (or books a new one); returns (the order record, the fill record), or None "
                    "for a fill whose execution id was applied before.";
    h.parse_error = "Marks the " + record +
                    " of the request numbered `seq` that the broker refused: statuscode "
                    "\"9999\", orderstatus \"中台回覆錯誤:\" followed by `returncode`, a blank "
                    "and `message`. Returns the record, or None when no request of the book has "
                    "that number.";
    h.convert_to_bytes = "The request body of `obj` (a " + request +
                         "): every field in order, its text (a number's text form) in UTF-8 "
                         "followed by the byte 0x01. Called as " +
                         cls + ".convert_to_bytes(obj) or on an object alike.";
    h.convert_to_str = "The text that is signed for `obj` (a " + request +
                       "): every field but oridata and signdata, in order, each followed by a "
                       "blank. Called as " +
                       cls + ".convert_to_str(obj) or on an object alike.";
    h.getseq =
        "Draws the next sequence number: the connection's prefix (_beginseq) followed by "
        "the counter (_order_current_serial), which it advances.";
    return h;
}

// Parameter types name nested classes through the protocol class, as in "Ravik.Send200".
// parse_reply and parse_error share the result type Optional[order record]. The `report` lambda
// gives the (obj, seq) signature of both report handlers.
void sign_order_protocol(nb::handle cls, const OrderProtocolTable& t) {
    const std::string nested = std::string(t.class_name) + ".";
    const std::vector<Param> request = {{"obj", nested + t.request_record}};
    const std::string reply = std::string("Optional[") + t.order_reply + "]";
    auto report = [&](const ReportClass& record, const std::string& result) {
        return signature_text({{"obj", nested + record.name}, {"seq", "str"}}, true, result);
    };
    sign_methods(
        cls,
        {{"__init__", "(self)"},
         {protocol_name::order_send, signature_text(request, true, "Tuple[str, bytes, bytes]")},
         {protocol_name::parse_reply, report(t.reply.record, reply)},
         {protocol_name::parse_match,
          report(t.match.record,
                 std::string("Optional[Tuple[") + t.order_reply + ", " + t.match_reply + "]]")},
         {"parse_error",
          signature_text({{"returncode", "str"}, {"message", "Any"}, {"seq", "str"}}, true, reply)},
         {"convert_to_bytes", signature_text(request, true, "bytes")},
         {"convert_to_str", signature_text(request, true, "str")},
         {"getseq", "(self) -> str"}});
}

}  // namespace korvex::py
