/*
 * Builds the help texts of a trade client's order and amendment calls from the field doc tables
 * above and the names in a TradeClientTable. order_help and replace_help each hand query_help a
 * title, a description, the one parameter, the doc entries of the requested fields, the result
 * text and a runnable example. fields_of picks those entries, not_sent supplies the shared
 * paragraph on requests that were not sent, and example_order supplies the constructor call both
 * examples use. fields_of raises RuntimeError for a requested field with no doc entry; otherwise
 * the functions only concatenate strings.
 */
#include "py/support/trade/order_help.h"

#include "core/sync/no_destructor.h"
#include "py/support/client/client_help.h"
#include "py/support/client/query_help.h"
#include "py/support/interp/errors.h"
#include "py/support/trade/trade_client.h"

namespace korvex::py {

namespace {

// The fields of the order records (DOrderObject, FOrderObject), by name.
const sync::NoDestructor<std::vector<HelpParam>> kOrderFields{std::vector<HelpParam>{
    {"actno", "str", "the account, one of the user's that may order (Korvex.get_accounts())"},
    {"subactno", "str", "the sub-account; \"\" for none"},
    {"productid", "str", "the contract, e.g. \"TXFA7\"; its product kind is derived from it"},
    {"exchange", "str", "the exchange, e.g. \"CME\""},
    {"symbol", "str", "the first leg's product symbol, e.g. \"ES\""},
    {"maturitymonthyear", "str", "the first leg's contract month, \"YYYYMM\", e.g. \"202703\""},
    {"putorcall", "str",
     "\"F\" a future, else the option's right (such as \"C\" call, \"P\" put); with "
     "`symbol2` it decides the product kind sent"},
    {"strikeprice", "str", "an option's strike price (text); \"\" for a future"},
    {"side1", "str", "the first leg's side, \"B\" or \"S\""},
    {"symbol2", "str", "the second leg of a spread, as `symbol`; \"\" for one contract"},
    {"maturitymonthyear2", "str", "the second leg's contract month"},
    {"putorcall2", "str", "the second leg's \"F\" or option right"},
    {"strikeprice2", "str", "the second leg's strike price"},
    {"side2", "str", "the second leg's side"},
    {"bs", "str", "the side: \"B\" buy, \"S\" sell"},
    {"ordertype", "str", "the order type, e.g. \"L\" a limit at `price`"},
    {"price", "float", "the price: a finite number (an int, a float or a number's text)"},
    {"stopprice", "float", "the stop price, 0 for none: a finite number"},
    {"orderqty", "int", "the lots: a whole number (not a bool), at most 2**53 either way"},
    {"ordercondition", "str",
     "\"R\" rest of day (works until filled or cancelled), \"I\" or \"F\" immediate (what does "
     "not fill at once is cancelled)"},
    {"opencloseflag", "str", "the open/close flag, e.g. \"0\""},
    {"kelmark", "str",
     "\"Y\" a day trade, sent with the open/close flag \"2\" in place of `opencloseflag`"},
    {"note", "str",
     "the application's own note: not sent (nor checked), it comes back in the result's `note`, "
     "and the client's log line of the request holds it in full"},
}};

// The fields of the amendment records (DReplaceObject, FReplaceObject), by name.
const sync::NoDestructor<std::vector<HelpParam>> kReplaceFields{std::vector<HelpParam>{
    {"replacetype", "str",
     "\"4\" cancel what is working, \"5\" reduce it by `orderqty`, \"m\" change `price` (and "
     "`ordertype`, `ordercondition`)"},
    {"actno", "str", "the order's account, one of the user's that may order"},
    {"orderno", "str",
     "the order number, a text: `orderno` of the order's record, known once a report of it "
     "came; a number this client has no report of for `actno` is refused with \"委託單不存在\", "
     "a value that is no text (None, a number, bytes, a list...) with what was wrong after those "
     "words, its type's name last: for a list \"委託單不存在: orderno must be the order number "
     "(str) of an order this client has a report of, not list\""},
    {"ordercondition", "str",
     "a change's new condition, codes as for the order; \"\" asks to keep the order's own"},
    {"ordertype", "str", "a change's new order type; \"\" asks to keep the order's own"},
    {"price", "float", "a change's new price: a finite number"},
    {"stopprice", "float", "the stop price, sent with every kind: a finite number"},
    {"orderqty", "int", "the lots a reduction takes off: a whole number, at most 2**53"},
    {"note", "str",
     "the application's own note: not sent (nor checked), it comes back in the result's `note`, "
     "and the client's log line of the request holds it in full"},
}};

// This does a linear scan per requested name. The output follows `names`, not the table, so a
// client's fields appear in its own order, and a name asked for twice appears twice.
std::vector<HelpParam> fields_of(const std::vector<HelpParam>& docs,
                                 const std::vector<std::string>& names) {
    std::vector<HelpParam> out;
    for (const std::string& name : names) {
        const HelpParam* doc = nullptr;
        // There is no break, so if a table held a name twice, the later entry would be used.
        for (const HelpParam& d : docs)
            if (d.name == name) doc = &d;
        // A field the client asks for but no table documents stops the help build instead of
        // appearing undocumented.
        if (!doc) raise_error(PyExc_RuntimeError, ("no help for the field " + name).c_str());
        // Each entry is copied, so the returned vector does not point into the static table.
        out.push_back(*doc);
    }
    return out;
}

// What every request result holds when it was not sent, the request's own refusals after it.
std::string not_sent(const char* own) {
    // The shared text ends inside the list of refusals, so `own` is spliced in right after
    // MSG016's parenthesis and before the sentence on `note`. It must therefore start with its own
    // separator, as replace_help's ", or MSG016 with ..." does; an empty `own` adds nothing.
    return std::string(
               "Otherwise issend is False, `seq` \"\", and `errorcode` with `errormsg` one of: "
               "MSG011 (client not started, service not granted, or closed), MSG012 (the "
               "client's request budget of the minute is spent), MSG014 (not connected, or its "
               "log-in failed), MSG005 (not one of the user's accounts), MSG016 (\"不允許下單\" "
               "for an account that may not order; a text naming the field for a price or "
               "quantity that is no number, for more than 2**53 lots, for a field holding a "
               "control character, or for one whose text makes the frame's body longer than "
               "the 65535 bytes it carries; a text saying so once the connection's prefix has "
               "numbered all the requests it can (99,999 behind a five-character prefix); the "
               "failure's text for a failed signature or write)") +
           own +
           ". `note` is the request's, but after MSG011 and MSG012. The client's "
           "`on_error` gets each refusal's text too.";
}

// A good order of `lots` lots for the examples, by the constructor of the client's record.
std::string example_order(const TradeClientTable& t, const char* lots) {
    // With lots "1", this gives the request class's name followed by (actno="1234567", then the
    // client's example fields, then orderqty=1).
    return std::string(t.order.request) + "(actno=\"1234567\", " + t.help.example_order +
           ", orderqty=" + lots + ")";
}

}  // namespace

// `fields` names the order record fields this client documents, each of which must appear in
// kOrderFields.
std::string order_help(const TradeClientTable& t, const std::vector<std::string>& fields) {
    // This is the attribute name under which the example's client object k exposes this client, as
    // in k.<client>.order(...).
    const std::string client = facade_attr(t.session.module);
    std::string request = t.order.request;
    // The result text describes the broker's later answer first: one reply record per order,
    // updated by each report, and a refusal carried in statuscode "9999". It then appends the
    // not-sent cases through not_sent with this client's own refusals. The example imports the
    // request class, sends a 1-lot order and prints issend, seq and errormsg.
    return query_help(
        {.title = "下單",
         .about = "Sends a new order on the order connection and returns once it is written; "
                  "the broker answers later, through `on_reply`. Every field below goes out "
                  "as given, as its text (str()), the codes being the broker's, but `note`, "
                  "which is not sent and comes back in the result only, and `kelmark`, which "
                  "only chooses the open/close flag sent. The client checks the account, the "
                  "numbers, and the texts it sends (a control character, a text too long for "
                  "the frame), the broker the rest.",
         .params = {{"obj", t.order.request, "下單物件: the order, its fields below"}},
         .fields_of = request,
         .fields = fields_of(*kOrderFields, fields),
         .returns = t.response,
         .result =
             std::string("issend True: the order was written, `seq` is its sequence number. "
                         "The broker's answer comes through `on_reply` with the order's one ") +
             t.reply_query.record + " (" + t.help.record_seq +
             "; each later report updates that same record), a fill also "
             "through `on_match`; an order the broker refuses comes as that record with "
             "`statuscode` \"9999\" and `orderstatus` \"中台回覆錯誤:\" followed by the "
             "broker's return code and text. " +
             not_sent(t.help.own_refusal),
         .example = std::string("from ") + t.help.records + " import " + request + "\nr = k." +
                    client + ".order(" + example_order(t, "1") +
                    ")\nprint(r.issend, r.seq, r.errormsg)"});
}

// This uses the same layout as order_help with the amendment class and kReplaceFields. Its own
// refusals, spliced in by not_sent, add the two MSG016 texts an amendment can get.
std::string replace_help(const TradeClientTable& t, const std::vector<std::string>& fields) {
    const std::string client = facade_attr(t.session.module);
    // Both class names are needed because the example first places an order and then amends it.
    const std::string order = t.order.request;
    const std::string amendment = t.replace.request;
    // The example puts each on_reply report into a queue and places a 2-lot order. It waits up to
    // 10 seconds for that order's report to learn its orderno, then reduces it by 1 with
    // replacetype "5", so one lot stays working. It prints the next report's orderstatus, which
    // the example's comment shows as the reduction's success text.
    return query_help(
        {.title = "改單",
         .about = "Sends an amendment of an order the client's order book holds under its "
                  "order number (one of this client's orders, or one its reports named) and "
                  "returns once it is written: a cancel of what is working, a reduction, or a "
                  "change of price, order type and condition. The broker answers later, "
                  "through `on_reply`.",
         .params = {{"obj", t.replace.request, "改單物件: the amendment, its fields below"}},
         .fields_of = amendment,
         .fields = fields_of(*kReplaceFields, fields),
         .returns = t.response,
         .result = std::string("issend True: the amendment was written, `seq` is its own sequence "
                               "number (not the order's). The broker's answer comes through "
                               "`on_reply` with the order's ") +
                   t.reply_query.record +
                   ", its status and quantities after the amendment (\"刪單成功\", \"減量成功\", "
                   "\"改價成功\", ...); an amendment the broker refuses comes as that record with "
                   "`statuscode` \"9999\" (or \"9948\" for an order with nothing left working) and "
                   "the broker's text in `orderstatus`, and the order's price, type and condition "
                   "as they were before it. " +
                   not_sent(", or MSG016 with \"委託單不存在\" (no order of this account under "
                            "`orderno`, or none reported yet) or \"修改方式不正確\" (`replacetype` "
                            "not \"4\", \"5\" or \"m\")"),
         .example = std::string("# Against the simulated broker: python -m sim without --fill "
                                "(with it every order\n# fills at once, and an amendment is "
                                "refused with 9948).\nimport queue\nfrom ") +
                    t.help.records + " import " + order + ", " + amendment +
                    "\nreports = queue.Queue()\nk." + client + ".on_reply = reports.put\nk." +
                    client + ".order(" + example_order(t, "2") +
                    ")\nplaced = reports.get(timeout=10)  # its report names the order\nr = k." +
                    client + ".replace_order(" + amendment +
                    "(replacetype=\"5\", actno=\"1234567\", orderno=placed.orderno, "
                    "orderqty=1))\nprint(r.issend, r.seq, r.errormsg)\nprint(reports.get("
                    "timeout=10).orderstatus)  # 減量成功"});
}

}  // namespace korvex::py
