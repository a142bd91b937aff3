#include "py/support/account/account_client.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "py/support/account/account_client_help.h"
#include "py/support/client/accounts.h"
#include "py/support/client/callback.h"
#include "py/support/client/client_class.h"
#include "py/support/client/client_help.h"
#include "py/support/client/client_state.h"
#include "py/support/client/lifecycle.h"
#include "py/support/client/log_files.h"
#include "py/support/client/query_help.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/namespaces.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/values.h"

namespace korvex::py {

namespace {

using namespace nb::literals;

constexpr const char* kConnectFailed = "連線失敗";
constexpr const char* kServicePath = "/WS_GetJson";

// One defined client: its table and its module's namespace, kept for the life of the process.
struct Client {
    const AccountClientTable& t;
    nb::handle globals;

    nb::object name(const char* n) const { return lookup_global(globals, n); }
    nb::object message(const char* code) const { return name("Error").attr(code); }
};

using N = ClientNames;

bool not_enabled(nb::handle self) {
    return !enabled(self);
}

void log(nb::handle self, nb::handle text) {
    logger_of(self).attr("log")(text);
}

nb::str join(nb::handle texts) {
    PyObject* s = PyUnicode_Join(nb::str("").ptr(), texts.ptr());
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

// The callbacks that follow a connection test: on_connected, or the failure and on_disconnected.
void announce(nb::handle self, nb::handle reply) {
    if (equals(reply.attr("ok"), Py_True)) {
        call_if_set(self, &N::on_connected);
    } else {
        tell_on_error(self, nb::str(kConnectFailed));
        call_if_set(self, &N::on_disconnected);
    }
}

void close(nb::handle self);
void start_steps(nb::handle self, const Client& c, StartTurn& turn);

void start(nb::handle self, const Client& c) {
    StartTurn turn(self, {}, {}, CloseKeeps::kSettings);
    turn.run([&] { start_steps(self, c, turn); }, [&] { close(self); });
}

void start_steps(nb::handle self, const Client& c, StartTurn& turn) {
    // A second start closes the logger of the first.
    if (nb::object old = state_or_none(self, &N::logger); is_set(old)) old.attr("close")();
    auto setting = [&](const char* key) { return attr(turn.settings(), key); };
    set_state(self, &N::httpclient, c.name("HttpClient")(setting(c.t.ip_key), kServicePath));
    set_state(self, &N::logger, open_log(c.name("BackgroundLogger"), c.t.log_file));
    set_state(self, &N::limiter, c.name("Limiter")(setting(c.t.limit_key)));
    // A close came meanwhile: its logger goes too.
    if (!turn.started(setting(c.t.auth_key))) return close(self);
    nb::str not_allowed(kNotAllowed);
    if (not_enabled(self)) return turn.application([&] { tell_on_error(self, not_allowed); });
    if (setting(c.t.ip_key).is_none()) {
        return turn.application([&] {
            log_and_tell(
                c.t.failure_order, [&] { log(self, not_allowed); },
                [&] { tell_on_error(self, not_allowed); });
        });
    }
    nb::object reply = [&] {
        ClientCut cut(self);  // a close meanwhile ends the test at once
        return state(self, &N::httpclient).attr("connect_test")();
    }();
    if (closing(self)) return;  // closed meanwhile (or a logout cut the login that started it)
    turn.application([&] { announce(self, reply); });
    log(self, joined({nb::str("connect server -"), setting(c.t.ip_key), nb::str(" "), reply}));
}

// The pair (False, Error.MSG011) of get_current_server and get_server_list; with `notify` the
// text also goes to on_error.
nb::object refused(nb::handle self, const Client& c, bool notify) {
    nb::object text = c.message("MSG011");
    if (notify) tell_on_error(self, text);
    return nb::make_tuple(false, text);
}

// Step 1 of both, as the client's machine answers: a client that is not enabled is refused
// where it can tell of it (it has an on_error).
bool refuses(nb::handle self) {
    switch (life_of(self)->server_query()) {
        case life::ServerQuery::kAnswer:
            return false;
        case life::ServerQuery::kRefuseIfTold:
            return is_set(state(self, &N::on_error));
    }
    return false;
}

// A client never started has no web-service client and no settings: it is refused too,
// instead of failing on the missing member.
nb::object get_current_server(nb::handle self, const Client& c) {
    if (refuses(self)) return refused(self, c, true);
    nb::object http = state_or_none(self, &N::httpclient);
    if (!is_set(http)) return refused(self, c, false);
    return http.attr("url");
}

nb::object get_server_list(nb::handle self, const Client& c) {
    if (refuses(self)) return refused(self, c, true);
    nb::object settings = settings_of(self);
    if (!is_set(settings)) return refused(self, c, false);
    return settings.attr(c.t.servers_key);
}

// Whether the client's close, a logout or a second start cut the connection test that answered
// `reply` (which then says "request cancelled").
bool cut_short(nb::handle self, nb::handle reply) {
    return !is_true(reply.attr("ok")) && writes_ended(self);
}

// What a cut connection test answers: the reply of one made after close, MSG011's text, as every
// other web request of the client that a close cuts.
nb::object cut_reply(const Client& c) {
    return c.name("HttpReply")(false, nb::none(), c.message("MSG011"));
}

nb::object set_sever_by_name(nb::handle self, const Client& c, nb::handle servername) {
    // The begin line comes before every check; a client never started has no logger yet.
    if (nb::object logger = state_or_none(self, &N::logger); is_set(logger))
        logger.attr("log")(joined({nb::str(kSetServerTag), servername, nb::str(" begin")}));
    if (not_enabled(self)) {
        tell_on_error(self, nb::str(kNotAllowed));
        return nb::none();
    }
    nb::object servers = settings_of(self).attr(c.t.servers_key);
    require_hashable(servername, "servername", kServerNameWanted);
    nb::object server = servers.attr("get")(servername);
    if (server.is_none()) {
        tell_on_error(self, refusal_text(c.t.unknown_server,
                                         {{servername, "servername", kServerNameWanted}}));
        return nb::bool_(false);
    }
    nb::object http = state(self, &N::httpclient);
    http.attr("change_url")(attr(server, "ip"));
    ClientCut cut(self);  // a close meanwhile ends the tests at once
    nb::object tested = http.attr("connect_test")();
    if (cut_short(self, tested)) return cut_reply(c);
    if (closing(self)) return tested;  // closed meanwhile: nothing more is told
    announce(self, tested);
    log(self, nb::str(kServerSetLine));
    nb::object again = http.attr("connect_test")();
    return cut_short(self, again) ? cut_reply(c) : again;
}

void close(nb::handle self) {
    CloseTurn turn(self, {});
    if (nb::object logger = logger_of(self); is_set(logger)) logger.attr("close")();
}

// ---------------------------------------------------------------------------------------------
// The query procedure. args holds the client, then the query's parameters in order.

nb::object begin_line(const AccountQuery& q, const std::vector<nb::object>& args) {
    nb::list texts;
    for (size_t i = 0; i < q.params.size(); ++i) {
        texts.append(nb::str(q.params[i].label));
        texts.append(text_of(args[i + 1]));
    }
    texts.append(nb::str(q.begin_tail));
    return join(texts);
}

nb::dict request_body(const AccountQuery& q, const std::vector<nb::object>& args,
                      nb::handle account) {
    nb::dict body;
    for (size_t i = 0; i < q.body.size(); ++i) {
        const BodyTag& tag = q.body[i];
        nb::object value;
        switch (tag.source) {
            case BodyTag::Empty:
                value = nb::str("");
                break;
            case BodyTag::Actno:
                value = args[1];
                break;
            case BodyTag::Company:
                value = account.attr("company");
                break;
            case BodyTag::Groupno:
                value = account.attr("groupno");
                break;
            case BodyTag::Param:
                value = args[static_cast<size_t>(tag.param) + 1];
                break;
        }
        body[nb::str(("TAG" + std::to_string(i)).c_str())] = value;
    }
    return body;
}

// The service takes texts: a parameter that the body carries and that is no text fails as the
// request would, under its own name ("currency must be str, not int"); so does an account
// number that the account check took (an object that compares and hashes as one).
void require_sent_texts(const AccountQuery& q, const std::vector<nb::object>& args) {
    for (const BodyTag& tag : q.body) {
        if (tag.source != BodyTag::Param && tag.source != BodyTag::Actno) continue;
        const size_t at = tag.source == BodyTag::Actno ? 0 : static_cast<size_t>(tag.param);
        utf8(args[at + 1], q.params[at].name);
    }
}

// An answer without the row the query reads: the IndexError names the parameter that picked it
// ("no margin row for currency 'abc': currency must be ...").
[[noreturn]] void raise_no_row(const AccountQuery& q, const std::vector<nb::object>& args) {
    const char* name = q.params[static_cast<size_t>(q.picked_by)].name;
    const std::string text = std::string("the account service answered no ") + q.word +
                             " row for " + name + " " +
                             text_utf8(nb::repr(args[static_cast<size_t>(q.picked_by) + 1])) +
                             ": " + name + " must be " + q.picked_wanted;
    raise_error(PyExc_IndexError, text.c_str());
}

// The result's data from the rows of a successful reply.
nb::object records(const Client& c, const AccountQuery& q, nb::handle rows,
                   const std::vector<nb::object>& args) {
    nb::object row_class = c.name(q.row_class);
    if (q.first_row_only) {
        nb::object first = nb::steal(PyObject_GetItem(rows.ptr(), nb::int_(0).ptr()));
        if (!first.is_valid()) {
            if (q.picked_by >= 0 && PyErr_ExceptionMatches(PyExc_IndexError)) {
                PyErr_Clear();
                raise_no_row(q, args);
            }
            throw nb::python_error();
        }
        return row_class(first);
    }
    nb::list out;
    for (nb::handle row : rows) out.append(row_class(row));
    return out;
}

nb::object result(const Client& c, const AccountQuery& q, bool ok, nb::handle error,
                  nb::handle data) {
    return c.name(q.result_class)("ok"_a = ok, "error"_a = error, "data"_a = data);
}

// A refusal or failed reply: told to on_error and returned with ok false.
nb::object refusal(nb::handle self, const Client& c, const AccountQuery& q, nb::handle text) {
    tell_on_error(self, text);
    return result(c, q, false, text, nb::none());
}

nb::object run_query(const Client& c, const AccountQuery& q, std::vector<nb::object>& args) {
    nb::handle self = args[0];
    RequestView view(self);  // a close() meanwhile leaves its settings and logger to the query
    ClientCut cut(self);     // and ends its wait for the web API
    nb::str word(q.word);
    try {
        if (not_enabled(self)) return refusal(self, c, q, c.message("MSG011"));
        log(self, begin_line(q, args));
        if (!is_true(state(self, &N::limiter).attr("check_count_by_minute")()))
            return refusal(self, c, q, c.message("MSG012"));
        nb::object account = account_of(settings_of(self), args[1], "actno");
        if (account.is_none())
            return refusal(self, c, q, no_account_text(c.message("MSG005"), args[1], "actno"));
        nb::dict body = request_body(q, args, account);
        log(self, joined({word, nb::str(" -send "), body}));
        require_sent_texts(q, args);
        nb::object reply = state(self, &N::httpclient).attr("query")(q.code, body);
        log(self, joined({word, nb::str(" -response "), reply}));
        if (!is_true(reply.attr("ok"))) {
            // A close that ended the wait: refused as a query after close.
            if (writes_ended(self)) return refusal(self, c, q, c.message("MSG011"));
            return refusal(self, c, q, reply.attr("errormessage"));
        }
        return result(c, q, true, nb::str(""), records(c, q, reply.attr("data"), args));
    } catch (...) {
        nb::object failure = guarded_failure();
        nb::str line = joined({word, nb::str(" -Exception "), failure});
        tell_on_error(self, line);
        log(self, line);
        return result(c, q, false, failure, nb::none());
    }
}

// ---------------------------------------------------------------------------------------------

void def_queries(MethodTable& methods, const Client& c) {
    for (const AccountQuery& q : c.t.queries) {
        std::vector<Param> params;
        std::vector<HelpParam> help;
        for (const QueryParam& p : q.params) {
            params.push_back(
                {p.name, "str", p.default_value ? nb::str(p.default_value) : nb::object()});
            help.push_back({p.name, "str", p.help});
        }
        const AccountQuery* query = &q;
        const std::string doc =
            query_help({.title = q.doc,
                        .about = q.about,
                        .params = std::move(help),
                        .returns = q.result_class,
                        .result = std::string(q.result) + " " + kRequestFailures,
                        .example = q.example});
        methods.def(q.name, std::move(params), q.result_class, doc.c_str(),
                    [&c, query](std::vector<nb::object>& a) { return run_query(c, *query, a); });
    }
}

}  // namespace

void define_account_client(nb::module_ m, const AccountClientTable& table) {
    const Client& c =
        *new Client{table, nb::borrow(PyModule_GetDict(m.ptr())).release()};  // lives forever
    // The callbacks are set by the constructor, not on the class.
    const char* const callbacks[][2] = {
        {state_name(&N::on_error), "Optional[Callable[[str], None]]"},
        {state_name(&N::on_connected), "Optional[Callable[[], None]]"},
        {state_name(&N::on_disconnected), "Optional[Callable[[], None]]"},
    };
    nb::dict ns = client_namespace(m, table.class_name, callbacks, std::size(callbacks));

    MethodTable methods(ns, table.module, table.class_name);
    // An account client's class carries no text of its own: its constructor's help tells it.
    const ClientTexts texts =
        client_texts({table.class_name, table.about, false, {}, ClassText::kOnConstructor});
    methods.def0("__init__", "", texts.init.c_str(), [](nb::handle self) {
        for (ClientName name :
             {&N::on_error, &N::on_connected, &N::on_disconnected, &N::settings, &N::logger})
            set_state(self, name, nb::none());
        set_state(self, &N::enabled, nb::bool_(false));
    });
    methods.def0("start", "None", account_start_help(table).c_str(),
                 [&c](nb::handle self) { start(self, c); });
    // The service answers at its web address; a server switch answers with the reply of its
    // connection test.
    methods.def0("get_current_server", "Union[str, Tuple[bool, str]]",
                 account_current_server_help(table).c_str(),
                 [&c](nb::handle self) { return get_current_server(self, c); });
    methods.def0("get_server_list", kServerListResult, account_server_list_help(table).c_str(),
                 [&c](nb::handle self) { return get_server_list(self, c); });
    methods.def1(kSetServerMethod, {"servername", "str"}, "Union[bool, HttpReply, None]",
                 account_set_server_help(table).c_str(), [&c](nb::handle self, nb::handle name) {
                     return set_sever_by_name(self, c, name);
                 });
    def_queries(methods, c);
    methods.def0("close", "None", account_close_help().c_str(),
                 [](nb::handle self) { close(self); });

    make_client_class(m, table.class_name, ns);
}

void define_account_module(nb::module_ m, const char* doc, const char* records,
                           const AccountClientTable& table) {
    m.doc() = doc;
    for (const char* module : {"korvex.core.limiter", "korvex.core.common", "korvex.core.error",
                               "korvex.core.logger", "korvex.core.httpclient", records})
        import_all(m, module);
    define_account_client(m, table);
}

}  // namespace korvex::py
