/*
 * Builds a trading client class from a TradeClientTable. define_trade_client fills a namespace
 * with the callbacks' annotations, the protocol constants, the class text and, through
 * add_methods, the methods, whose lambdas hold the table by reference. init_client sets an
 * object's starting state. start() makes the session, request budget and web-API client inside a
 * StartTurn, then connects. The server methods answer, or refuse through server_refusal. close()
 * hands over to close_client. Names of the client's module are looked up through trade_name at
 * each call, so a replacement made in the module is seen.
 */
#include "py/support/trade/trade_client.h"

#include <string>
#include <vector>

#include "py/support/client/client_class.h"
#include "py/support/client/client_help.h"
#include "py/support/client/client_state.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/namespaces.h"
#include "py/support/interp/values.h"
#include "py/support/session/frame_receiver.h"
#include "py/support/session/session_client.h"
#include "py/support/trade/trade_client_help.h"
#include "py/support/trade/trade_inbound.h"
#include "py/support/trade/trade_queries.h"
#include "py/support/trade/trade_requests.h"

namespace korvex::py {

namespace {

// Told to on_error by set_server_by_name when the settings' server list has no entry of the given
// name.
constexpr const char* kNoSuchServer = "不存在主機名稱";

using N = ClientNames;

// ---- set-up, servers and close --------------------------------------------------------------

constexpr ClientName kCallbacks[] = {&N::on_error, &N::on_connected, &N::on_disonnected,
                                     &N::on_reply, &N::on_match};

// The five callbacks are put on the object only when the table says the class merely declares
// them. The protocol state is a new instance of the module's protocol class, made with no
// arguments.
void init_client(nb::handle self, const TradeClientTable& t) {
    init_session(self);
    if (t.callbacks_on_object)
        for (ClientName name : kCallbacks) set_state(self, name, nb::none());
    set_state(self, &N::protocol, trade_name(t, t.protocol)());
    init_disconnect_state(self);
}

// Declared ahead because start() closes the client when a close overtakes it.
void close(nb::handle self);

void start(nb::handle self, const TradeClientTable& t, DeliverFrames receiver) {
    StartTurn turn(self, session_sends_ender(self), off_session_threads(self));
    turn.run(
        [&] {
            nb::object raw = trade_name(t, "Raw");
            // The set of the two Raw head codes given to the session. A failed add raises the
            // interpreter's error rather than passing on a partial set.
            nb::object heads = nb::steal(PySet_New(nullptr));
            for (const char* code : {"HEAD_CONNECTED", "HEAD_VIPMSG"})
                if (PySet_Add(heads.ptr(), attr(raw, code).ptr()) != 0) throw nb::python_error();
            nb::object heartbeat = attr(trade_name(t, "ServiceSpec"), "alive")();
            const nb::object& settings = turn.settings();
            nb::object session = open_session(self, t.session, settings, heartbeat, heads);
            attach_frame_sink(self, session, receiver);
            adopt_session(self, session);
            // The request budget and the web-API client are made from the same settings object
            // that the session was opened with, taken once from the turn.
            set_state(self, &N::limiter, trade_name(t, "Limiter")(attr(settings, t.limit_key)));
            set_state(self, &N::httpclient, trade_name(t, "HttpClient")(attr(settings, "url"), ""));
            // A close came meanwhile: what was made goes too.
            if (!turn.started(attr(settings, t.session.auth_key))) return close(self);
            connect_if_allowed(self, turn);
        },
        [&] { close(self); });
}

// A client that is not entitled refuses with Error.MSG011 when on_error is set (or always, as
// its table says); so does one that has nothing to answer with yet (never started, or its
// settings dropped).
Refusal server_refusal(nb::handle self, const TradeClientTable& t, bool nothing_to_answer) {
    // An empty Refusal means no refusal. It is returned when the client is enabled, or when
    // on_error is unset and there is something to answer with. Example: a client not enabled,
    // on_error None, a session still held, servers_always_refused false: get_current_server gives
    // the real (host, port). With no session, or with on_error set, it is refused as a client not
    // enabled.
    if (enabled(self)) return {};
    if (!is_set(state(self, &N::on_error)) && !nothing_to_answer && !t.servers_always_refused)
        return {};
    return refuse_not_enabled(self, t.session.module);
}

nb::object get_current_server(nb::handle self, const TradeClientTable& t) {
    nb::object session = session_of(self);
    // Here the session is what the answer comes from; get_server_list tests the settings instead.
    if (Refusal refused = server_refusal(self, t, !is_set(session))) return refused.answer();
    return nb::make_tuple(attr(session, "host"), attr(session, "port"));
}

nb::object get_server_list(nb::handle self, const TradeClientTable& t) {
    nb::object settings = settings_of(self);
    if (Refusal refused = server_refusal(self, t, !is_set(settings))) return refused.answer();
    // Returns the settings' own object, not a copy.
    return attr(settings, t.session.servers_key);
}

nb::object set_server_by_name(nb::handle self, const TradeClientTable& t, nb::handle name) {
    // The begin line is logged before the enabled check, so a refused call is logged too.
    log(self, joined({nb::str(kSetServerTag), name, nb::str(" begin")}));
    if (!enabled(self)) {
        tell_on_error(self, kNotAllowed);
        return nb::none();
    }
    nb::object server = find_server(attr(settings_of(self), t.session.servers_key), name);
    // An invalid object from find_server means no server of that name: False is returned and
    // switch_server is not reached.
    if (!server.is_valid()) {
        tell_on_error(self, refusal_text(kNoSuchServer, {{name, "servername", kServerNameWanted}}));
        return nb::bool_(false);
    }
    switch_server(self, server);
    return nb::bool_(true);
}

void close(nb::handle self) {
    close_client(self);
}

// ---- the class ----------------------------------------------------------------------------

// The fields of the request record `cls` of the client's records module, in their order: its
// help documents the record as the record's own table built it.
std::vector<std::string> request_fields(const TradeClientTable& t, const char* cls) {
    // A class's annotations list its fields in definition order, and iterating the dict yields
    // their names. They are read once, when the class is defined, for the help texts.
    nb::object annotations = korvex::py::imported(t.help.records).attr(cls).attr("__annotations__");
    std::vector<std::string> names;
    for (nb::handle name : annotations) names.push_back(text_utf8(name));
    return names;
}

void add_methods(nb::dict ns, const char* cls, const TradeClientTable& t, DeliverFrames receiver,
                 const std::string& init_help) {
    MethodTable methods(ns, t.session.module, cls);
    // Each lambda holds t by reference, hence the header's rule that the table lives as long as
    // the process. receiver is captured by value.
    methods.def0("__init__", "", init_help.c_str(),
                 [&t](nb::handle self) { init_client(self, t); });
    methods.def0("start", "None", trade_start_help(cls, t).c_str(),
                 [&t, receiver](nb::handle self) { start(self, t, receiver); });
    methods.def0("_connect", "", "", [](nb::handle self) { connect(self); });
    methods.def0("get_current_server", kCurrentServerResult, trade_current_server_help(t).c_str(),
                 [&t](nb::handle self) { return get_current_server(self, t); });
    methods.def0("get_server_list", kServerListResult, trade_server_list_help(t).c_str(),
                 [&t](nb::handle self) { return get_server_list(self, t); });
    methods.def1(
        kSetServerMethod, {"servername", "str"}, "Optional[bool]", trade_set_server_help(t).c_str(),
        [&t](nb::handle self, nb::handle name) { return set_server_by_name(self, t, name); });
    // The error handler logs first, under its own prefix, then tells on_error.
    add_handler_methods(
        methods, [&t](nb::handle self, nb::handle message) { handle_message(self, t, message); },
        [&t](nb::handle self, nb::handle notice) { handle_connected(self, t, notice); },
        [](nb::handle self, nb::handle error) {
            handle_error(self, error, "_linkwell_on_error -Exception ", TellingOrder::kLogFirst);
        });
    ns["_callback"] = callback_method("引發註冊事件", true);
    methods.def1("order", {"obj", t.order.request}, t.response,
                 order_help(t, request_fields(t, t.order.request)).c_str(),
                 [&t](nb::handle self, nb::handle obj) { return order(self, t, obj); });
    methods.def1("replace_order", {"obj", t.replace.request}, t.response,
                 replace_help(t, request_fields(t, t.replace.request)).c_str(),
                 [&t](nb::handle self, nb::handle obj) { return replace_order(self, t, obj); });
    def_report_queries(methods, t);
    methods.def0("close", "None", trade_close_help().c_str(), [](nb::handle self) { close(self); });
}

}  // namespace

nb::object trade_name(const TradeClientTable& t, const char* name) {
    return attr(module_of(t.session.module), name);
}

nb::object error_text(const TradeClientTable& t, const char* code) {
    return attr(trade_name(t, "Error"), code);
}

void define_trade_client(nb::module_ m, const char* name, const char* about, ClassText where,
                         const TradeClientTable& t, DeliverFrames receiver) {
    // Example: a reply record DOrderReply gives "Optional[Callable[[DOrderReply], None]]". Both
    // strings outlive every use of callbacks in this function.
    const std::string reply =
        std::string("Optional[Callable[[") + t.reply_query.record + "], None]]";
    const std::string match =
        std::string("Optional[Callable[[") + t.match_query.record + "], None]]";
    const char* callbacks[][2] = {
        {state_name(kCallbacks[0]), "Optional[Callable[[Any], None]]"},
        {state_name(kCallbacks[1]), "Optional[Callable[[], None]]"},
        {state_name(kCallbacks[2]), "Optional[Callable[[], None]]"},
        {state_name(kCallbacks[3]), reply.c_str()},
        {state_name(kCallbacks[4]), match.c_str()},
    };
    // A table's own annotation texts replace all five by position; at() throws std::out_of_range
    // when the table gives fewer than five.
    if (!t.callback_types.empty())
        for (std::size_t i = 0; i < std::size(callbacks); ++i)
            callbacks[i][1] = t.callback_types.at(i);
    nb::dict ns;
    // Read from m, so the protocol class must already be in the module.
    for (const char* constant : t.protocol_constants)
        ns[constant] = attr(m.attr(t.protocol), constant);
    // Passes five when objects carry the callbacks, else zero.
    client_namespace(m, name, callbacks, t.callbacks_on_object ? std::size(callbacks) : 0, ns);
    const ClientTexts texts = client_texts(
        {name,
         about,
         true,
         {{"on_reply", std::string("(") + t.reply_query.record + ")",
           "an order report, on the connection's receive thread: the order's one live record, "
           "which later reports change"},
          {"on_match", std::string("(") + t.match_query.record + ")",
           "a fill, on the connection's receive thread"}},
         where});
    // An empty class text leaves __doc__ unset.
    if (!texts.cls.empty()) ns["__doc__"] = texts.cls.c_str();
    add_methods(ns, name, t, receiver, texts.init);
    make_client_class(m, name, ns);
}

}  // namespace korvex::py
