// korvex.korvex: the facade Korvex (login, logout, error relays, catalogues and contract
// queries over the web API), the settings of a login, and the result records.
#include <nanobind/nanobind.h>

#include <string>
#include <type_traits>
#include <utility>

#include "py/facade/catalogue.h"
#include "py/facade/clients.h"
#include "py/facade/context.h"
#include "py/facade/contracts.h"
#include "py/facade/help.h"
#include "py/facade/login.h"
#include "py/facade/session.h"
#include "py/facade/settings.h"
#include "py/support/interp/args.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interpreter_function.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/reexport.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
namespace kp = korvex::py;
namespace kf = korvex::facade;
using namespace nb::literals;

namespace {

// Module-level names taken from other modules of the package, in load order.
constexpr const char* kStarImports[] = {
    "korvex.core.linkwell", "korvex.core.wirepact",   "korvex.core.logger",
    "korvex.core.sign",     "korvex.account.purnell", "korvex.account.halbrook",
};
// Each pair is a module and one name taken from it, bound under that same name. import_names
// assigns these after the kStarImports modules, so any attribute of that name set earlier is
// replaced. The kLaterStarImports modules run after them.
constexpr const char* kNamedImports[][2] = {
    {"korvex.quote.pelquin", "Pelquin"},        {"korvex.quote.orvane", "Orvane"},
    {"korvex.quote.tessaly", "Tessaly"},        {"korvex.quote.veltrix", "FTickDataTrade"},
    {"korvex.quote.mondrel", "DTickDataTrade"},
};
// These star imports run after the named imports, so their names are added to the module last.
constexpr const char* kLaterStarImports[] = {
    "korvex.trade.kelmark",    "korvex.trade.brostel",   "korvex.product.hestival",
    "korvex.product.hestbond", "korvex.product.abrodex", "korvex.product.exchange",
    "korvex.product.abrobond",
};

// Fills the module's namespace in the order of the three tables above. It then adds __version__
// from the top-level package and three names through lazy_name: List from typing, and the modules
// base64 and urllib, the last also given "urllib.parse".
void import_names(nb::module_ m) {
    for (const char* module : kStarImports) kp::import_all(m, module);
    for (const auto& [module, name] : kNamedImports)
        m.attr(name) = nb::object(korvex::py::imported(module).attr(name));
    for (const char* module : kLaterStarImports) kp::import_all(m, module);
    m.attr("__version__") = nb::object(korvex::py::imported("korvex").attr("__version__"));
    kp::lazy_name(m, "List", "typing", "List");
    kp::lazy_name(m, "base64", "base64", nullptr);
    kp::lazy_name(m, "urllib", "urllib", nullptr, "urllib.parse");
}

// Defines LoginResponse, HestbondResponse and AbrobondResponse as value dataclasses. Each takes
// its fields from result_fields of the given type text. Its docstring is doc, or dataclass_doc of
// the name and fields when doc is null.
void define_results(nb::module_ m) {
    // doc null: the dataclass text of the fields.
    auto result = [&](const char* name, const char* doc, const char* data_type) {
        // The fields are built first because the generated docstring is made from them; both are
        // then moved into the spec.
        std::vector<kp::Field> fields = kp::result_fields(data_type);
        std::string text = doc ? doc : kp::dataclass_doc(name, fields);
        kp::make_record_class(m, {.name = name,
                                  .doc = std::move(text),
                                  .fields = std::move(fields),
                                  .kind = kp::RecordKind::Value,
                                  .dataclass = true});
    };
    result("LoginResponse", "登入回覆物件", "");
    // The two contract responses use generated docstrings; their type texts name records whose
    // modules import_names has already star-imported.
    result("HestbondResponse", nullptr, "List[Hestbond]");
    result("AbrobondResponse", nullptr, "List[Abrobond]");
}

// `f` with its own signature, run as the method `qualname` (a refusal names it, args.h).
template <class F, class R, class... A>
auto running_as(std::string qualname, F f, R (*)(A...)) {
    // The wrapper repeats f's exact parameter list A... and result R, so the binding library sees
    // the same signature as f. The CallArguments guard is built before f runs and lives until f
    // returns, so it names qualname for any refusal raised during the call.
    return [qualname = std::move(qualname), f](A... a) -> R {
        kp::CallArguments running(qualname.c_str());
        return f(a...);
    };
}
// For a lambda or functor, the signature comes from its const call operator. A null function
// pointer of that type carries it to the overload above only for deduction and is never called.
template <class F, class R, class... A>
auto running_as(std::string qualname, F f, R (F::*)(A...) const) {
    return running_as(std::move(qualname), f, static_cast<R (*)(A...)>(nullptr));
}
// A plain function pointer serves as its own signature tag, while a class type uses
// &F::operator(). A functor therefore needs exactly one non-template const call operator, or
// &F::operator() names no single member the overload above accepts.
template <class F>
auto running_as(std::string qualname, F f) {
    if constexpr (std::is_pointer_v<F>)
        return running_as(std::move(qualname), f, f);
    else
        return running_as(std::move(qualname), f, &F::operator());
}

// A method of Korvex as the interpreter would define it: `self`, then `params` with their
// declared types ("*args" takes the rest), documentation `doc` (none when null) and declared
// result `returns` (none declared when null). `args` are the native function's argument
// annotations.
template <class F, class... Args>
nb::object method(const char* name, const std::vector<kp::Param>& params, F f, const char* doc,
                  const char* returns, const Args&... args) {
    // The native callable gets the short name, but its calls are guarded under "Korvex.<name>".
    // args are the library's argument annotations and cover self too, as the login call shows.
    nb::object native =
        nb::cpp_function(running_as(std::string("Korvex.") + name, f), nb::name(name), args...);
    // list becomes the parameter text, e.g. "self, url, userid, password, ca_path, ca_password"
    // for login. A param with an empty type, such as callback or *args of _callback, is listed but
    // not annotated.
    std::string list = "self";
    nb::dict annotations;
    for (const kp::Param& p : params) {
        list += ", " + p.name;
        if (!p.type.empty()) annotations[p.name.c_str()] = p.type.c_str();
    }
    // A null returns adds no "return" key, so no result type is declared, as for __init__ and
    // _ini_products.
    if (returns) annotations["return"] = returns;
    return kp::interpreter_function(std::string("Korvex.") + name, nb::str("korvex.korvex"), name,
                                    list.c_str(), native, doc, annotations);
}

// Body of Korvex.__init__: it resets each per-instance attribute, then prints the package version.
// Every kClients entry, class-level ones included, gets a fresh instance of its class made with no
// arguments, so the instance's own client hides the shared one on the class.
void construct(nb::handle self) {
    kp::set_state(self, &kp::ClientNames::on_error, nb::none());
    nb::setattr(self, "url", nb::none());
    for (const char* name : {"login_status_flag", "test_mode"})
        nb::setattr(self, name, nb::bool_(false));
    for (kp::ClientName name :
         {&kp::ClientNames::settings, &kp::ClientNames::logger, &kp::ClientNames::httpclient})
        kp::set_state(self, name, nb::none());
    for (const kf::ClientEntry& c : kf::kClients) nb::setattr(self, c.attr, kf::global(c.cls)());
    // The interpreter's own print, which needs no import: the binding library's imports sys for
    // its stdout, which the interpreter's end refuses.
    nb::handle print = PyDict_GetItemString(PyEval_GetBuiltins(), "print");
    // print is read straight from the builtins dict. If it is missing, the same NameError the
    // interpreter would raise is set and thrown as a Python error.
    if (!print) {
        PyErr_SetString(PyExc_NameError, "name 'print' is not defined");
        throw nb::python_error();
    }
    // Printed on every construction, after all attributes are set.
    print(kf::prefixed("The package version is ", kf::global("__version__")));
}

// Builds the Korvex namespace dict (annotations, class-level clients and every method made by
// method above), then turns it into the class.
void define_korvex(nb::module_ m) {
    nb::dict ns;
    nb::dict annotations;
    annotations["login_status_flag"] = "bool";
    annotations["test_mode"] = "bool";
    // Only instance-level clients are annotated; class-level ones are stored as values below
    // instead.
    for (const kf::ClientEntry& c : kf::kClients)
        if (!c.class_level) annotations[c.attr] = c.cls;
    annotations["on_error"] = "Optional[Callable[[Any, Any], None]]";
    ns["__annotations__"] = annotations;
    // Class-level clients, shared by the class and hidden by every facade's own.
    for (const kf::ClientEntry& c : kf::kClients)
        if (c.class_level) ns[c.attr] = kf::global(c.cls)();
    // The class carries no text of its own: its constructor's help tells what the facade is.
    const std::string init_help = kf::korvex_init_help();
    // construct is a plain function, so running_as takes its signature from the pointer itself.
    ns["__init__"] = method("__init__", {}, &construct, init_help.c_str(), nullptr);
    // Each of the five text parameters may be passed as None, since every argument annotation
    // after self allows it; the declared result is LoginResponse.
    ns["login"] =
        method("login",
               {{"url", "str"},
                {"userid", "str"},
                {"password", "str"},
                {"ca_path", "str"},
                {"ca_password", "str"}},
               &kf::login, kf::kLoginHelp, "LoginResponse", "self"_a, "url"_a.none(),
               "userid"_a.none(), "password"_a.none(), "ca_path"_a.none(), "ca_password"_a.none());
    ns["logout"] = method("logout", {}, &kf::logout, kf::logout_help().c_str(), "None");
    // The error relays: each logs its prefix and the text, then passes the text on.
    for (const kf::ClientEntry& c : kf::kClients) {
        const char* prefix = c.prefix;
        auto relay = [prefix](nb::handle self, nb::handle error) {
            kf::relay(self, prefix, error);
        };
        ns[c.relay] = method(c.relay, {{"error", "Any"}}, relay, kf::relay_help(c).c_str(), "None",
                             "self"_a, "error"_a.none());
    }
    // _ini_products has neither a docstring nor a declared result.
    ns["_ini_products"] = method("_ini_products", {}, &kf::ini_products, nullptr, nullptr);
    // Each catalogue getter takes only self and declares an Optional dict keyed by str.
    ns["get_domestic_products"] =
        method("get_domestic_products", {}, &kf::get_domestic_products,
               kf::domestic_products_help().c_str(), "Optional[Dict[str, Hestival]]");
    ns["get_foreign_products"] =
        method("get_foreign_products", {}, &kf::get_foreign_products,
               kf::foreign_products_help().c_str(), "Optional[Dict[str, Abrodex]]");
    ns["get_exchanges"] = method("get_exchanges", {}, &kf::get_exchanges,
                                 kf::exchanges_help().c_str(), "Optional[Dict[str, EXCHANGE]]");
    ns["get_domestic_contracts"] =
        method("get_domestic_contracts", {{"symbol", "str"}, {"type", "str"}},
               &kf::get_domestic_contracts, kf::kDomesticContractsHelp, "HestbondResponse",
               "self"_a, "symbol"_a.none(), "type"_a.none());
    ns["get_foreign_contracts"] =
        method("get_foreign_contracts", {{"exchange", "str"}, {"symbol", "str"}, {"type", "str"}},
               &kf::get_foreign_contracts, kf::kForeignContractsHelp, "AbrobondResponse", "self"_a,
               "exchange"_a.none(), "symbol"_a.none(), "type"_a.none());
    ns["get_accounts"] = method("get_accounts", {}, &kf::get_accounts, kf::accounts_help().c_str(),
                                "Optional[List[str]]");
    // callback and *args carry no type text, so neither is annotated; only callback may be passed
    // as None.
    ns["_callback"] = method("_callback", {{"callback"}, {"*args"}}, &kf::call_callback,
                             "引發註冊事件\n\n- callback\n- *args", "None", "self"_a,
                             "callback"_a.none(), "args"_a);
    kp::make_namespace_class(m, "Korvex", ns);
}

}  // namespace

// module_globals is set before the imports and classes, and define_korvex already calls kf::global
// to instantiate the class-level clients. The imports that bring in those classes must therefore
// run before define_korvex.
NB_MODULE(korvex, m) {
    korvex::py::init_module();
    m.doc() = "TavorAPI元件";
    // PyModule_GetDict returns a borrowed reference; inc_ref makes the stored handle own one, so
    // module_globals stays valid on its own.
    kf::module_globals() = nb::handle(PyModule_GetDict(m.ptr())).inc_ref();
    import_names(m);
    define_results(m);
    define_korvex(m);
    kf::define_settings(m);
    // LoginData is an annotation-only class with two str fields.
    kp::make_annotation_class(m, "LoginData", {{"userid", "str"}, {"password", "str"}});
}
