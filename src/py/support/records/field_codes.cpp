/*
 * Holds the code tables that record help texts list, and with_codes, which appends them to a
 * docstring. Each table is a fixed array of code and meaning pairs; each CodeSet pairs one table
 * with a line about its field. A record's CodedField rows point at these sets by address, so
 * several fields sharing one set share one block of help. with_codes groups the fields by that
 * address, so each set is printed once under the names of all its fields. Nothing here touches the
 * interpreter.
 */
#include "py/support/records/field_codes.h"

#include <algorithm>

#include "core/trade/vocabulary.h"

namespace korvex::py {

namespace t = trade;

namespace {

// The keys come from the order vocabulary, so the help shows whatever code that vocabulary defines
// for each request kind rather than a copy of it.
constexpr Code kRequestKindCodes[] = {
    {t::kNewOrder, "a new order (NEW_ORDER)"},
    {t::kCancelOrder, "a cancel of what is left of the order (CANCEL_ORDER)"},
    {t::kDeleteOrder,
     "a reduction of the order's quantity by orderqty, not a cancel (DELETE_ORDER)"},
    {t::kChangeOrder,
     "a change of price, order type and order condition (CHANGE_ORDER); \"M\" counts as one too"},
};

// The same four kinds as a request, plus the error reply; the set's about text covers every kind
// not listed here.
constexpr Code kReportKindCodes[] = {
    {t::kNewOrder, "the order was accepted"},
    {t::kCancelOrder, "a cancel was carried out"},
    {t::kDeleteOrder, "a reduction was carried out"},
    {t::kChangeOrder, "a change was carried out"},
    {t::kErrorReply,
     "an error report (ERROR_REPLY): the broker refused a request; its statuscode and orderstatus "
     "say why"},
};

// A match report lists only the two fill kinds and the error reply; new-order and amendment kinds
// have no row here.
constexpr Code kFillKindCodes[] = {
    {t::kPartMatch, "a partial fill (PART_MATCH)"},
    {t::kFullMatch, "a fill that completes the order (FULL_MATCH)"},
    {t::kErrorReply, "a rejection: the order's quantities and status stay"},
};

// Only the three amendment kinds are listed; a new-order code has no row, and the set's about text
// says any other kind is refused.
constexpr Code kReplaceKindCodes[] = {
    {t::kCancelOrder, "cancel what is left of the order"},
    {t::kDeleteOrder, "reduce the order's quantity by orderqty"},
    {t::kChangeOrder, "change its price, order type and order condition"},
};

// A single row: the meaning itself says what every value other than "Y" does, so no second row is
// needed.
constexpr Code kDayTradeCodes[] = {
    {"Y",
     "a day-trade order (exactly \"Y\"): sent with opencloseflag \"2\" whatever opencloseflag "
     "holds; any other value sends the order's own opencloseflag"},
};

// Only the day-trade value is listed; other open/close codes are the broker's own and pass through
// unlisted.
constexpr Code kOpenCloseCodes[] = {
    {"2", "day trade: what an order whose kelmark is \"Y\" is sent with"},
};

// Three conditions, passed to the broker as given; the order book's status rules are what tell
// them apart.
constexpr Code kConditionCodes[] = {
    {"R", "rests until filled or cancelled (rest of day)"},
    {"I", "what is not filled at once is cancelled (immediate or cancel)"},
    {"F", "filled whole at once or cancelled (fill or kill)"},
};

// Two markers: the default and the one that marks a signed foreign request.
constexpr Code kSignMarkerCodes[] = {
    {"N", "not signed (the default)"},
    {"New",
     "a foreign request signed with the user's certificate (check mode \"1\" or \"2\"): signdata "
     "holds the signature of oridata; a signed domestic request holds the user's signid"},
};

// The first row has an empty code, for a request that was sent; the others are the refusal codes
// an order result can carry.
constexpr Code kOrderErrorCodes[] = {
    {"", "none: the request was sent (issend True)"},
    {"MSG011", "the client is not enabled: not started, its service not granted, or closed"},
    {"MSG012",
     "the client's request budget of the minute is spent; Brostel also for a first leg the user "
     "may not trade (\"無此商品權限\")"},
    {"MSG014", "not connected, or the connection's log-in failed"},
    {"MSG005", "the account is not one of the user's"},
    {"MSG016",
     "refused or failed otherwise, errormsg saying why: an account that may not order "
     "(\"不允許下單\"), "
     "no such order of the account (\"委託單不存在\"), an unknown amendment kind "
     "(\"修改方式不正確\"), a "
     "field that is no number or holds a control character, a frame too long, a failed signature "
     "or write"},
};

// The second row also covers every value other than "1" and "2", for which nothing is signed.
constexpr Code kCheckModeCodes[] = {
    {"1",
     "signatures required: the login, and every order and amendment, are signed with the "
     "certificate"},
    {"2", "the same as \"1\"; any other value: nothing is signed"},
};

// Domestic codes start with 2 or 3 and end in 0 or 1; the foreign ones use 1 for the second digit;
// the subscription code stands alone.
constexpr Code kTradeFunctionCodes[] = {
    {"200", "a domestic order or amendment; received, the broker's error answer to one"},
    {"300", "a domestic order report"},
    {"301", "a domestic fill"},
    {"210", "a foreign order or amendment; received, the broker's error answer to one"},
    {"310", "a foreign order report"},
    {"311", "a foreign fill"},
    {"SU1", "a report subscription, one per account after the connection's acknowledgement"},
};

// One byte telling whether the body was transformed before sending.
constexpr Code kEncodeFlagCodes[] = {
    {"1", "the body went through the shift transform (Common.bit_array_to_shift_left)"},
    {"0", "the body is plain"},
};

// Keys are the vocabulary's status constants, so the help follows any change to them; several
// meanings pair a final status with the in-flight text that shares its code.
constexpr Code kStatusCodeCodes[] = {
    {t::kStartCode, "委託中 or 減量中: a new order or a reduction sent, no report of it yet"},
    {t::kOrderedCode, "委託成功: the order was accepted"},
    {t::kOrderedDelCode, "減量成功: its quantity was reduced"},
    {t::kOrderedCancelCode, "刪單成功: it was cancelled; with 取消中, a cancel sent"},
    {t::kMatchedPartCode, "部份成交: partly filled"},
    {t::kMatchedCode, "完全成交: fully filled"},
    {t::kOrderedChangeCode, "改價成功: its price was changed; with 改價中, a change sent"},
    {t::kFrozenCode,
     "the status of a broker's error report: later order reports change neither status nor "
     "markers, and fills no longer change the status"},
    {t::kRejectedCode, "the broker refused a request (an error answer); orderstatus says why"},
};

// The foreign order record's status codes: the same vocabulary constants as the domestic table,
// but without the frozen code.
constexpr Code kForeignStatusCodeCodes[] = {
    {t::kStartCode, "委託中: a new order sent, no report of it yet"},
    {t::kOrderedCode, "委託成功: the order was accepted"},
    {t::kOrderedDelCode, "減量成功: its quantity was reduced; with 減量中, a reduction sent"},
    {t::kOrderedCancelCode, "刪單成功: it was cancelled; with 取消中, a cancel sent"},
    {t::kMatchedPartCode, "部份成交: partly filled"},
    {t::kMatchedCode, "完全成交: fully filled"},
    {t::kOrderedChangeCode, "改價成功: it was changed; with 改價中, a change sent"},
    {t::kRejectedCode, "the broker refused a request (an error answer); orderstatus says why"},
};

// The last row is a prefix rather than a whole text: a refusal's text starts with it and goes on
// with the broker's code and message.
constexpr Code kStatusTextCodes[] = {
    {t::kOrdering, "a new order sent, no report yet"},
    {t::kOrderingCancel, "a cancel sent"},
    {t::kOrderingDel, "a reduction sent"},
    {t::kOrderingChange, "a change sent"},
    {t::kOrdered, "accepted"},
    {t::kOrderedCancel, "cancelled"},
    {t::kOrderedDel, "quantity reduced"},
    {t::kOrderedChange, "changed"},
    {t::kMatchedPart, "partly filled"},
    {t::kMatched, "fully filled"},
    {t::kRejectedPrefix,
     "followed by the broker's return code, a blank and its message: the broker refused a "
     "request (statuscode 9999)"},
};

// Markers are appended one per event, so a record's rawstatus reads as its history; "E" and "e"
// only ever follow "3" or "4".
constexpr Code kMarkerCodes[] = {
    {"1", "a new order, a cancel or a change was sent: the markers start again from it"},
    {"2", "the order's acceptance (a new-order report) was applied"},
    {"3", "an amendment report was applied"},
    {"4", "a fill was applied"},
    {"5", "an error report was applied"},
    {"E", "after 3 or 4: an amendment report or a fill came before the order's acceptance"},
    {"e", "after 4: a fill of a sent order came before its acceptance"},
};

// The foreign record keeps only two markers: one for a sent request, one for each applied report
// or fill.
constexpr Code kForeignMarkerCodes[] = {
    {"1", "a new order, a cancel or a change was sent: the markers start again from it"},
    {"2", "a report or a fill was applied (one each)"},
};

// Kinds 1 and 2 are single-contract orders, and 3 and 4 two-leg orders, split by whether the last
// leg is a future.
constexpr Code kForeignProductKindCodes[] = {
    {"1", "one contract, a future (putorcall \"F\")"},
    {"2", "one contract, an option"},
    {"3", "two legs, the second a future (putorcall2 \"F\")"},
    {"4", "two legs, the second an option"},
};

// Only "F" is listed, because any other value is passed on as the broker writes it.
constexpr Code kPutOrCallCodes[] = {
    {"F", "a future; any other value is the option's right, as the broker writes it"},
};

}  // namespace

// Each set pairs its about text with one table above; the header file names the fields that point
// at it.
const CodeSet kRequestKinds{"the kind of request", kRequestKindCodes};
// The about text here also covers report kinds without a row: they leave the status as it is.
const CodeSet kReportKinds{"the kind of report; another kind changes no status", kReportKindCodes};
const CodeSet kFillKinds{"the kind of fill", kFillKindCodes};
// The about text names the refusal code an unlisted amendment kind gets, matching the order-error
// table.
const CodeSet kReplaceKinds{
    "the kind of amendment; any other is refused (MSG016, \"修改方式不正確\")", kReplaceKindCodes};
const CodeSet kDayTrade{"the day-trade flag", kDayTradeCodes};
const CodeSet kOpenClose{"the open/close flag, the broker's code, sent as given", kOpenCloseCodes};
const CodeSet kConditions{
    "the order condition, the broker's code, sent as given; the order book's status rules tell "
    "these apart",
    kConditionCodes};
// An empty table: the help then prints only the about line for these fields, with no code rows
// under it.
const CodeSet kBrokerCodes{
    "the broker's codes (side, order type): korvex neither checks nor changes them, and the broker "
    "refuses one it does not know",
    {}};
const CodeSet kSignMarker{"the signature marker", kSignMarkerCodes};
// Errors are keyed by their message codes, with the empty code meaning no error.
const CodeSet kOrderErrors{"the code of the refusal or failure", kOrderErrorCodes};
const CodeSet kCheckModes{"the certificate check mode, as the login reply gives it",
                          kCheckModeCodes};
// The function code is sent as three bytes, padded when shorter.
const CodeSet kTradeFunctions{"the function code, as bytes padded to 3", kTradeFunctionCodes};
const CodeSet kEncodeFlags{"the body's encoding, one byte", kEncodeFlagCodes};
// A code missing from the table is taken as an error report's own status code.
const CodeSet kStatusCodes{
    "the order's status code, written with orderstatus; a code not listed is an error report's own",
    kStatusCodeCodes};
const CodeSet kStatusTexts{
    "the order's status text, written with statuscode; a text not listed is an error report's own",
    kStatusTextCodes};
const CodeSet kMarkers{"the order's events, one marker each, oldest first", kMarkerCodes};
// Also empty: the broker's report status codes are only described, never listed.
const CodeSet kReportStatuses{
    "the broker's status code and text, as received; the order book copies them only from an "
    "error report (exectype \"8\")",
    {}};
// The foreign channel's status codes, described the same way as the domestic ones.
const CodeSet kForeignStatusCodes{
    "the order's status code, written with orderstatus; a code not listed is an error report's own",
    kForeignStatusCodeCodes};
const CodeSet kForeignMarkers{"the order's events, one marker each, oldest first",
                              kForeignMarkerCodes};
const CodeSet kForeignProductKinds{"the product kind, from the legs of a new order",
                                   kForeignProductKindCodes};
// Shared by putorcall and putorcall2, so the help prints them on one line, joined by a comma.
const CodeSet kPutOrCall{"future or option", kPutOrCallCodes};

// Trace: fields putorcall (kPutOrCall), strike (null) and putorcall2 (kPutOrCall). At putorcall
// the set is new, so it is recorded and names becomes "putorcall, putorcall2". out gains "\n-
// putorcall, putorcall2: future or option" and then one indented line per code. strike is skipped
// because it has no set, and putorcall2 because its set was already printed.
std::string with_codes(std::string doc, const std::vector<CodedField>& fields) {
    std::string out;
    // Sets already printed, compared by address. The order in which fields first name a set
    // decides the order of the blocks in the help.
    std::vector<const CodeSet*> done;
    for (const CodedField& f : fields) {
        if (!f.codes || std::find(done.begin(), done.end(), f.codes) != done.end()) continue;
        done.push_back(f.codes);
        std::string names;
        // Scans all fields again; earlier fields cannot hold this set, since f is the first to
        // name it, so the names come out in field order.
        for (const CodedField& g : fields)
            if (g.codes == f.codes) names += (names.empty() ? "" : ", ") + g.name;
        out += "\n- " + names + ": " + f.codes->about;
        for (const Code& c : f.codes->codes)
            out += "\n    \"" + std::string(c.code) + "\": " + c.meaning;
    }
    // With no coded field, out stays empty and doc is returned unchanged, without the heading.
    return out.empty() ? doc : doc + "\n\nCodes of its fields:" + out;
}

}  // namespace korvex::py
