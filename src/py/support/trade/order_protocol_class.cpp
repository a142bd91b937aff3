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
    for (const char* name : t.imports) import_all(m, name);
    return load_order_protocol(m, t);
}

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
        for (const auto& [number, declared] : numbers)
            if (n == number) {
                value = nb::int_(0);
                type = declared;
            }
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
        for (const ReportField& r : report)
            if (!f.codes && n == r.name) f.codes = r.codes;
        out.push_back(std::move(f));
    }
    const std::string doc = std::string(
                                "The request record: the fields of one request frame, in "
                                "the order they are sent. ") +
                            nb::str(cls.attr("__name__")).c_str() +
                            ".order_send() numbers, books and frames it.";
    make_record_class(cls, {name, doc, out, RecordKind::Plain});
}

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
