// korvex.core.wirepact: the framing vocabulary of the trade, futures-quote and stock-quote
// channels (codes, header layouts and header records) with the stateless builders of every
// frame the clients send, and the server record `Server`. The frame bytes come from core/wire;
// the builders read their arguments as the packing facility would (support/interp/packing.h),
// and look up `Common` and `function` in the module namespace at each call, as a statement of
// the module would.
#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/wire/builders.h"
#include "core/wire/frame.h"
#include "py/support/interp/args.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/function.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/namespaces.h"
#include "py/support/interp/packing.h"
#include "py/support/interp/reexport.h"
#include "py/support/records/foreign_records.h"
#include "py/support/records/header_records.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
namespace wire = korvex::wire;
using korvex::py::add_static_methods;
using korvex::py::joined_body;
using korvex::py::packed_bytes;
using korvex::py::packed_char;
using korvex::py::Param;
using korvex::py::to_bytes;
using korvex::py::utf8;
using korvex::py::value_or_raise;

namespace {

// Bare handle to the module's dict. The module init sets it, with its own reference, before any
// builder can be called, and global() reads every name through it.
nb::handle g_globals;  // the module's namespace

// A name of the module namespace, looked up when the builder runs (NameError when absent).
nb::object global(const char* name) {
    // A fresh lookup on each call means that rebinding a name in the module namespace, for example
    // assigning a new `Common`, changes what the next builder call uses.
    return korvex::py::lookup_global(g_globals, name);
}

// The trade channel's body transform, as the helper module provides it.
nb::object shift_left(const std::string& plain) {
    // Passes the header length as the first argument and the plain frame as bytes. Whatever the
    // helper returns is handed back unchanged as the frame that is sent.
    return global("Common").attr("bit_array_to_shift_left")(wire::kHeaderLength, to_bytes(plain));
}

// Makes a one-byte bytes object from a code. The cast keeps the bit pattern of values above 0x7F,
// so byte(0xAA) gives b'\xaa' and not an error.
nb::bytes byte(unsigned char c) {
    // Copying into a local char gives nb::bytes an address and a length of 1.
    const char ch = static_cast<char>(c);
    return nb::bytes(&ch, 1);
}

// Called once for QuoteSpec and once for TessalySpec, so each of those classes gets its own `Data`
// as a nested attribute, and neither shares the other's.
void data_class(nb::handle scope) {
    // An annotation class: the three names are declared with their types but have no values or
    // constructor of their own.
    korvex::py::make_annotation_class(
        scope, "Data", {{"type", "str"}, {"productkind", "str"}, {"productid", "str"}},
        "The fields of a fixed request body, in order: the data code, the product kind, the "
        "product id. Declared names only.");
}

// ---- Raw ------------------------------------------------------------------------------------

void add_raw(nb::module_ m, nb::handle mod_name) {
    // The class attributes of Raw. The constants go in first, then this same dict is given to
    // add_static_methods and after that to make_namespace_class.
    nb::dict a;
    // The Raw header and end lengths come from core/wire, so the Python constants and the C++
    // builders cannot disagree.
    a["HEADER_LENGTH"] = wire::kHeaderLength;
    a["END_LENGTH"] = wire::kEndLength;
    // Each code is exposed as a one-byte bytes object, not an int, so callers can compare it
    // directly against a slice of a received frame.
    a["HEAD_CONNECTING"] = byte(wire::kHeadConnecting);
    a["HEAD_CONNECTED"] = byte(wire::kHeadConnected);
    a["HEAD_ALIVE"] = byte(wire::kHeadAlive);
    a["HEAD_MSG"] = byte(wire::kHeadMsg);
    a["HEAD_VIPMSG"] = byte(wire::kHeadVipMsg);
    a["END"] = byte(wire::kEnd);
    // get_body_len takes the buffer's first argument as it is. Its length checks and errors are
    // those of header_body_length, as the docstring states them.
    add_static_methods(mod_name, "Raw", a,
                       {{"get_body_len",
                         {{"buffer", "bytes"}},
                         "int",
                         "The body length of the frame at the start of `buffer` (bytes 48 and 49 "
                         "of its header, high byte first on a little-endian host): 0 to 65535. "
                         "IndexError for fewer than HEADER_LENGTH bytes, TypeError for a str.",
                         [](auto& v) { return korvex::py::header_body_length(v[0]); }}});
    // No instances are made; the constants and get_body_len are read on the class itself.
    korvex::py::make_namespace_class(
        m, "Raw", a,
        "The frame envelope the trade and futures-quote channels share: a 50-byte header (its "
        "message code first, its body length in bytes 48 and 49), the body, and the end byte "
        "0x0A. Constants and get_body_len(), read on the class; never made.");
}

// ---- ServiceSpec ----------------------------------------------------------------------------

void add_service_spec(nb::module_ m, nb::handle mod_name) {
    // Attribute dict of ServiceSpec, filled and then passed on in the same order as Raw's.
    nb::dict a;
    // The function codes are str, not bytes, because msg() reads its `function` argument with
    // utf8().
    a["KELMARK_ORDER"] = "200";
    a["KELMARK_RERLY"] = "300";
    a["KELMARK_MATCH"] = "301";
    a["BROSTEL_ORDER"] = "210";
    a["BROSTEL_RERLY"] = "310";
    a["BROSTEL_MATCH"] = "311";
    // The header layout as a format text, exposed for callers (the module also offers `struct`);
    // the builders here do not read it.
    a["HEADER_FORMAT"] = "c9s10s3s3s7sc14sh";
    a["SYSTEMCODE"] = "API";
    add_static_methods(
        mod_name, "ServiceSpec", a,
        {{"connecting",
          {{"userid", "bytes"}},
          "bytes",
          "The trade channel's connect frame: the user id as its body (sequence \"0\", encode "
          "\"1\"), transformed by Common.bit_array_to_shift_left as it is sent.",
          [](auto& v) {
              // The user id arrives as bytes and joined_body turns it into the body text. Sequence
              // and encode are set inside wire::trade::connecting.
              const std::string userid = joined_body(v[0]);
              // value_or_raise turns a failed Result from the wire builder into a Python exception
              // before the transform runs, so shift_left only ever sees a complete frame.
              return shift_left(value_or_raise(wire::trade::connecting(userid)));
          }},
         {"alive",
          {},
          "bytes",
          "The trade channel's heartbeat frame: no body, the time stamp as its sequence, encode "
          "\"0\".",
          [](auto&) { return to_bytes(wire::trade::alive()); }},
         {"msg",
          {{"function", "str"}, {"seq", "bytes"}, {"body", "bytes"}},
          "Tuple[bytes, bytes]",
          "A trade service frame of the function code `function` (\"200\" an order, ...) under "
          "the sequence number `seq`, with `body`: (the frame as sent, transformed by "
          "Common.bit_array_to_shift_left; the same frame plain). A body past 65535 bytes raises.",
          [](auto& v) {
              // These views point into the argument objects held by `v`, so they stay valid for
              // the whole lambda.
              const std::string_view function = utf8(v[0], "function");
              const std::string_view seq = packed_bytes(v[1]);
              const std::string payload = joined_body(v[2]);
              // The plain frame is built once and both tuple items come from it: the first
              // transformed, the second as built. A caller can log or compare the plain frame
              // against what was sent.
              const std::string plain = value_or_raise(wire::trade::msg(function, seq, payload));
              return nb::object(nb::make_tuple(shift_left(plain), to_bytes(plain)));
          }}});
    // Keeps the class object because the Header record below is attached to it.
    nb::object cls = korvex::py::make_namespace_class(
        m, "ServiceSpec", a,
        "The trade channel: its function codes (KELMARK_ORDER \"200\", reports \"300\" and "
        "\"301\"; BROSTEL_ORDER \"210\", reports \"310\" and \"311\"), its header layout "
        "(Header) and the builders of its connect, heartbeat and service frames, called on the "
        "class; never made.");
    // The trade header record; only `function` and `encode` are given lookup tables. `length` is
    // an int here, unlike the bytes `length` of the two quote headers.
    korvex::py::make_header_record(cls, {{"head", "bytes"},
                                         {"messagetime", "bytes"},
                                         {"seq", "bytes"},
                                         {"function", "bytes", &korvex::py::kTradeFunctions},
                                         {"systemcode", "bytes"},
                                         {"returnCode", "bytes"},
                                         {"encode", "bytes", &korvex::py::kEncodeFlags},
                                         {"data", "bytes"},
                                         {"length", "int"}});
}

// ---- QuoteSpec ------------------------------------------------------------------------------

void add_quote_spec(nb::module_ m, nb::handle mod_name) {
    // QuoteSpec's attribute dict; the same pattern as ServiceSpec.
    nb::dict a;
    a["HEADER_FORMAT"] = "c9s9s9s20s2s";
    a["DATA_FORMAT"] = "2s1s20s";
    // Message codes of the futures-quote channel, kept apart from Raw's HEAD_ codes; they are what
    // `format` in data(), xdata() and veltrix() expects.
    a["REG_ITEM"] = byte(0x20);
    a["UNREG_ITEM"] = byte(0x21);
    a["HEAD_REAL"] = byte(0x23);
    a["HEAD_QUERY"] = byte(0x24);
    a["FREG_ITEM"] = byte(0x50);
    a["FUNREG_ITEM"] = byte(0x51);
    a["FHEAD_REAL"] = byte(0x52);
    a["FHEAD_QUERY"] = byte(0x53);
    // A one-character str, unlike the byte codes around it; the builders join bodies with it
    // inside core/wire.
    a["SPLIT_CODE"] = "\x01";
    // The parameters of a request for one product's data.
    const std::vector<Param> request = {{"userid", "str"},
                                        {"format", "bytes"},
                                        {"type", "str"},
                                        {"productkind", "str"},
                                        {"productid", "str"}};
    // Three builders take their user id as str, unlike the trade channel's bytes; data() and
    // xdata() share the `request` parameter list.
    add_static_methods(
        mod_name, "QuoteSpec", a,
        {{"connecting",
          {{"userid", "str"}},
          "bytes",
          "The futures-quote channel's connect frame of the user `userid`, without a body.",
          [](auto& v) { return to_bytes(wire::quote::connecting(utf8(v[0], "userid"))); }},
         {"alive",
          {{"userid", "str"}},
          "bytes",
          "The futures-quote channel's heartbeat frame of the user `userid`, without a body.",
          [](auto& v) { return to_bytes(wire::quote::alive(utf8(v[0], "userid"))); }},
         {"msg",
          {{"systemcode", "str"}, {"function", "str"}, {"body", "bytes"}},
          "bytes",
          "A service frame (message code HEAD_MSG) in the trade header's layout, plain: the "
          "system code, the function code and `body`.",
          [](auto& v) {
              // The system code and function code are passed as text to wire::quote::msg, which
              // fails for a body that cannot fit; value_or_raise raises that failure.
              const std::string_view systemcode = utf8(v[0], "systemcode");
              const std::string_view function = utf8(v[1], "function");
              const std::string payload = joined_body(v[2]);
              return to_bytes(value_or_raise(wire::quote::msg(systemcode, function, payload)));
          }},
         {"data", request, "bytes",
          "A domestic request frame of the user `userid` with the message code `format` "
          "(REG_ITEM, UNREG_ITEM, HEAD_QUERY): its fixed body, the data code `type` padded to 2 "
          "characters, the product kind to 1 and the product id to 20 (Data's fields).",
          [](auto& v) {
              const std::string_view userid = utf8(v[0], "userid");
              // `format` must be packable as a single byte; packed_char reads that one byte as the
              // frame's message code.
              const char head = packed_char(v[1]);
              const std::string_view type = utf8(v[2], "type"), kind = utf8(v[3], "productkind"),
                                     id = utf8(v[4], "productid");
              // Padding to the fixed widths is done in wire::quote::data; the views are passed
              // unpadded.
              return to_bytes(value_or_raise(wire::quote::data(userid, head, type, kind, id)));
          }},
         {"xdata", request, "bytes",
          "A domestic request frame like data(), its body the module's `function`, `type`, "
          "`productkind` and `productid` joined by SPLIT_CODE (0x01), as they are.",
          [](auto& v) {
              const std::string_view userid = utf8(v[0], "userid");
              const char head = packed_char(v[1]);
              // `function` is a module global here, not a parameter. Calling xdata() before the
              // module namespace holds a `function` raises NameError.
              const nb::object function_text = global("function");
              // function_text is kept in a named object so the view utf8 returns still points into
              // a live string when joined() runs.
              const std::string_view function = utf8(function_text, "function");
              const std::string_view type = utf8(v[2], "type"), kind = utf8(v[3], "productkind"),
                                     id = utf8(v[4], "productid");
              // Four fields in this order: the global function, type, product kind, product id.
              return to_bytes(
                  value_or_raise(wire::quote::joined(userid, head, {function, type, kind, id})));
          }},
         // Its parameter names exchage and Ym are published spellings: keep.
         {"veltrix",
          {{"userid", "str"},
           {"format", "bytes"},
           {"function", "str"},
           {korvex::py::kExchangeField, "str"},
           {"symbol", "str"},
           {"Ym", "str"},
           {"cp", "str"},
           {"strike", "str"}},
          "bytes",
          "A foreign request frame of the user `userid` with the message code `format` "
          "(FREG_ITEM, FUNREG_ITEM, FHEAD_QUERY): its body the kind code `function` and the "
          "contract (exchange, symbol, month, call or put, strike) joined by SPLIT_CODE (0x01).",
          [](auto& v) {
              // veltrix() has the same shape as xdata() but takes its kind code as an argument and
              // carries six contract fields.
              const std::string_view userid = utf8(v[0], "userid");
              const char head = packed_char(v[1]);
              const std::string_view function = utf8(v[2], "function"),
                                     exchage = utf8(v[3], korvex::py::kExchangeField),
                                     symbol = utf8(v[4], "symbol"), ym = utf8(v[5], "Ym"),
                                     cp = utf8(v[6], "cp"), strike = utf8(v[7], "strike");
              // The six fields go to joined() in the order of the parameters, so reordering the
              // parameter list changes the frame's body.
              return to_bytes(value_or_raise(
                  wire::quote::joined(userid, head, {function, exchage, symbol, ym, cp, strike})));
          }}});
    // Nested under this class: Header (below) and Data.
    nb::object cls = korvex::py::make_namespace_class(
        m, "QuoteSpec", a,
        "The futures-quote channel: its message codes (REG_ITEM, HEAD_REAL, ...; the F codes "
        "foreign), its header layout (Header), the fields of its fixed request body (Data) and "
        "the builders of its frames, called on the class; never made.");
    // Every field of the quote header is bytes, including `length`.
    korvex::py::make_header_record(cls, {{"head", "bytes"},
                                         {"messagetime", "bytes"},
                                         {"oldseq", "bytes"},
                                         {"newseq", "bytes"},
                                         {"userid", "bytes"},
                                         {"length", "bytes"}});
    // Data is added after Header, both as attributes of QuoteSpec.
    data_class(cls);
}

// ---- TessalySpec ----------------------------------------------------------------------------

void add_tessaly_spec(nb::module_ m, nb::handle mod_name) {
    // TessalySpec has its own header codes and end byte, distinct from Raw's, since the
    // stock-quote channel does not use the Raw envelope.
    nb::dict a;
    a["HEADER_FORMAT"] = "c9s9s9s18s1s1s2s";
    a["DATA_FORMAT"] = "2s1s20s";
    a["HEAD_CONNECTING"] = byte(0xA1);
    a["HEAD_CONNECTED"] = byte(0xA2);
    a["HEAD_ALIVE"] = byte(0xA3);
    a["REG_ITEM"] = byte(0xA4);
    a["UNREG_ITEM"] = byte(0xA5);
    a["HEAD_QUERY"] = byte(0xA6);
    a["HEAD_REPLY"] = byte(0xA7);
    a["HEAD_REAL"] = byte(0xA8);
    a["SPLIT_CODE"] = "\x01";
    // The stock end byte; data() ends its frame with it, as the docstring states.
    a["END"] = byte(0xAA);
    // The Chinese docstrings of connecting() and alive() are kept as published texts.
    add_static_methods(
        mod_name, "TessalySpec", a,
        {{"connecting",
          {{"userid", "str"}},
          "bytes",
          "產生connecting電文\n\nArg:\n    userid:登入id",
          [](auto& v) { return to_bytes(wire::stock::connecting(utf8(v[0], "userid"))); }},
         {"alive",
          {{"userid", "str"}},
          "bytes",
          "產生alive電文\n\nArg:\n    userid:登入id",
          [](auto& v) { return to_bytes(wire::stock::alive(utf8(v[0], "userid"))); }},
         {"data",
          {{"userid", "str"}, {"format", "bytes"}, {"transcode", "bytes"}, {"product_id", "str"}},
          "bytes",
          "A stock request frame of the user `userid` with the message code `format` "
          "(REG_ITEM, UNREG_ITEM, HEAD_QUERY) and the transaction code `transcode` (TransCode): "
          "its body the transaction code, two blanks and the product id padded to 20 characters; "
          "the end byte 0xAA.",
          [](auto& v) {
              const std::string_view userid = utf8(v[0], "userid");
              const char head = packed_char(v[1]);
              // transcode arrives as bytes, normally one TransCode value, and becomes the body's
              // leading text.
              const std::string transcode = joined_body(v[2]);
              const std::string_view id = utf8(v[3], "product_id");
              return to_bytes(value_or_raise(wire::stock::data(userid, head, transcode, id)));
          }}});
    // The class is kept so that TransCode, Header and Data can be nested under it.
    nb::object cls = korvex::py::make_namespace_class(
        m, "TessalySpec", a,
        "The stock-quote channel: its message codes, its end byte 0xAA, its header layout "
        "(Header), its transaction codes (TransCode) and the builders of its frames, called on "
        "the class; never made.");

    // Built separately from `a` because TransCode is its own nested class, not constants of
    // TessalySpec.
    nb::dict codes;
    // Name and code pairs; for example Data10 becomes byte(0x0A), so TessalySpec.TransCode.Data10
    // == b'\x0a'.
    const std::pair<const char*, unsigned char> trans[] = {
        {"Data01", 0x01},     {"Data03", 0x03},     {"Data06", 0x06},     {"Data10", 0x0A},
        {"Data12", 0x0C},     {"OTC_Data01", 0x16}, {"OTC_Data03", 0x18}, {"OTC_Data06", 0x1B},
        {"OTC_Data11", 0x20}, {"OTC_Data12", 0x21}};
    for (const auto& [name, value] : trans) codes[name] = byte(value);
    korvex::py::make_namespace_class(
        cls, "TransCode", codes,
        "The stock channel's transaction codes, one byte each: Data01 to Data12 the listed "
        "market's data, OTC_ the over-the-counter market's.");
    // The stock header record; this is the only one of the three header calls that passes a final
    // `true` argument.
    korvex::py::make_header_record(cls,
                                   {{"head", "bytes"},
                                    {"messagetime", "bytes"},
                                    {"oldseq", "bytes"},
                                    {"newseq", "bytes"},
                                    {"userid", "bytes"},
                                    {"transcode", "bytes"},
                                    {"ordersrc", "bytes"},
                                    {"length", "bytes"}},
                                   true);
    // Gives TessalySpec its own Data, the same three fields as QuoteSpec's.
    data_class(cls);
}

// ---- Server ---------------------------------------------------------------------------------

void add_server(nb::module_ m) {
    // Server is a FromRow record with three fields and no defaults given, unlike SignResult's
    // Value record.
    korvex::py::make_record_class(m, {"Server",
                                      "One server of a service: its name, address and port.",
                                      {{"name", "str"}, {"ip", "str"}, {"port", "int"}},
                                      korvex::py::RecordKind::FromRow});
}

}  // namespace

// Module init: the helper imports and module attributes come first, then the namespace handle,
// then the five classes.
NB_MODULE(wirepact, m) {
    korvex::py::init_module();
    // The dataclass and datetime names are registered lazily, so importing this module does not
    // import those modules.
    korvex::py::lazy_name(m, "dataclass", "dataclasses", "dataclass");
    korvex::py::lazy_name(m, "datetime", "datetime", "datetime");
    // Brings the names of korvex.core.common into this namespace; the builders later look up
    // `Common` there.
    korvex::py::import_all(m, "korvex.core.common");
    nb::module_ structmod = korvex::py::imported("struct");
    // struct and sys are set as module attributes, the same names the module's Python code would
    // have imported.
    m.attr("struct") = structmod;
    m.attr("sys") = korvex::py::imported("sys");

    // The added reference is never released, so the bare handle in g_globals stays valid after
    // this function returns.
    g_globals = nb::handle(PyModule_GetDict(m.ptr())).inc_ref();  // lives as long as the process

    // The module's name, passed to each add_static_methods call; the extra reference is never
    // dropped.
    nb::handle name = m.attr("__name__").inc_ref();
    // Raw comes before the channel classes, but none of the add_ functions reads another's class,
    // so the order is only that of the module's attributes.
    add_raw(m, name);
    add_service_spec(m, name);
    add_quote_spec(m, name);
    add_tessaly_spec(m, name);
    // Server needs no module name because it has no static methods.
    add_server(m);
}
