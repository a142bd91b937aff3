// Korvex.login (login.h): the login's turn in the facade's lifecycle (LoginRun), its steps in
// their fixed order (login_steps), the certificate check, and the clients' wiring and start
// (start_clients).
#include "py/facade/login.h"

#include <memory>
#include <optional>

#include "core/life/facade_life.h"
#include "core/text/version.h"
#include "py/facade/clients.h"
#include "py/facade/life.h"
#include "py/facade/session.h"
#include "py/support/client/lifecycle.h"
#include "py/support/client/log_files.h"
#include "py/support/client/refusal.h"
#include "py/support/client/settings_names.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/cut_scope.h"
#include "py/support/interp/imported.h"

namespace korvex::facade {

namespace {

using py::Refusal;

// Appended to the sign id to form the text signed for "/VA"; the web API expects this text.
constexpr const char* kLoginSignSuffix = "TavorAPI-Login!";

constexpr const char* kBadUrl = "無效的URL，必須以http://或https://開頭";
constexpr const char* kAlreadyIn = "已經登入";
constexpr const char* kCertificateRefused = "登入簽驗檢查:憑證有誤!請檢查憑證! ";
constexpr const char* kUpdateNotice = "請更新使用目前版本";
constexpr const char* kLoggedOutDuringLogin = "登入失敗：登入期間已登出";
constexpr const char* kLoginUnderWay = "登入失敗：另一登入進行中";
constexpr const char* kInterruptedLoginCleanup = "korvex: closing what an interrupted login made";

// One login in the facade's lifecycle, and the logger it logs through (none before it has one).
// Its turn ends refused unless done() took it in; while it runs, a logout's cut ends its waits.
class LoginRun {
  public:
    explicit LoginRun(nb::handle self)
        : self_(self),
          life_(life_of(self)),
          begun_(life::expect(life_->step(life::FacadeStep::kLogin),
                              {life::Outcome::kGo, life::Outcome::kAlreadyIn, life::Outcome::kBusy,
                               life::Outcome::kLoggingOut})) {
        if (begun_ == life::Outcome::kGo) cut_scope_.emplace(py::CutSignal{&is_cut, life_.get()});
    }
    LoginRun(const LoginRun&) = delete;
    LoginRun& operator=(const LoginRun&) = delete;
    ~LoginRun() {
        cut_scope_.reset();
        if (begun_ == life::Outcome::kGo && !in_ && !inherited())
            take_last_step(self_, *life_, life::FacadeStep::kLoginFailed);
    }

    // The application's code that the login ran (a client's callback) forked the process, and this
    // is the child: the login and its facade are the parent's.
    bool inherited() const { return life_->process().inherited(); }
    // What the lifecycle said when the login began: kGo, kAlreadyIn (the login only refuses
    // itself), kBusy or kLoggingOut (refused at once).
    life::Outcome begun() const { return begun_; }
    // A logout came since the login began: it ends, undoing what it made.
    bool cut() const { return begun_ == life::Outcome::kGo && life_->cut(); }
    // The login succeeded: false when a logout came first (it then ends as cut). A login that
    // began logged in already has no step of its own to take.
    bool done() {
        if (begun_ != life::Outcome::kGo) return true;
        // kCut: a logout came since the login began.
        in_ = life::expect(take_step(self_, *life_, life::FacadeStep::kLoginDone),
                           {life::Outcome::kGo, life::Outcome::kCut}) == life::Outcome::kGo;
        return in_;
    }

    nb::object logger = nb::none();
    void log(nb::handle text) const { logger.attr("log")(text); }

  private:
    static bool is_cut(const void* life) {
        return static_cast<const life::FacadeLife*>(life)->cut();
    }

    nb::handle self_;
    std::shared_ptr<life::FacadeLife> life_;
    life::Outcome begun_;
    bool in_ = false;
    std::optional<py::CutScope> cut_scope_;
};

nb::object login_response(nb::handle ok, nb::handle error) {
    return global("LoginResponse")("ok"_a = ok, "error"_a = error);
}

// Logs L, passes L to on_error when set, and returns a failed LoginResponse with R.
nb::object refuse(nb::handle self, const LoginRun& run, nb::handle log_text, nb::handle result) {
    run.log(log_text);
    py::tell_on_error(self, log_text);
    return login_response(nb::bool_(false), result);
}

nb::object refuse_with(nb::handle self, const LoginRun& run, nb::handle text) {
    return refuse(self, run, concat(nb::str("login -"), text), text);
}

// The refusal of a login that a logout came into, or that began while another login ran,
// passed to on_error.
nb::object refuse_at_once(nb::handle self, const char* why) {
    nb::str text(why);
    py::tell_on_error(self, concat(nb::str("login -"), text));
    return login_response(nb::bool_(false), text);
}

// The end of a login that a logout came into: the logout runs once more, closing what the login
// made and started after the first one found the facade (at once: the broker is not waited
// for), and the login is refused. Its own
// logger is closed too (closing twice is harmless), since that logout may have come before the
// facade held it.
nb::object end_by_logout(nb::handle self, const LoginRun& run) {
    {
        py::ClosesAtOnce at_once;  // what the cut login made: nothing of the application's
        logout(self);
    }
    if (is_true(run.logger)) run.logger.attr("close")();
    return refuse_at_once(self, kLoggedOutDuringLogin);
}

bool starts_with(nb::handle url, const char* prefix) {
    py::utf8(url, "url");
    return is_true(url.attr("startswith")(prefix));
}

nb::object percent_quote(nb::handle text) {
    return korvex::py::imported("urllib.parse").attr("quote")(text);
}

nb::object base64_text(nb::handle password) {
    nb::bytes raw = py::to_bytes(py::utf8(password, "password"));
    return korvex::py::imported("base64").attr("b64encode")(raw).attr("decode")("ascii");
}

bool entitled_to_futures(nb::handle settings) {
    for (const ClientEntry& c : kClients)
        if (c.login_key && !py::equals_false(settings.attr(c.login_key))) return true;
    return false;
}

// The certificate check: the sign id and suffix signed with the user's certificate, proven to
// "/VA". The refusal when the check failed.
Refusal check_certificate(nb::handle self, const LoginRun& run, nb::handle settings,
                          nb::handle ca_path, nb::handle ca_password) {
    nb::object signid = settings.attr("signid");
    nb::object oridata = concat(signid, nb::str(kLoginSignSuffix));
    nb::object signed_ = global("Sign")().attr("sign")(signid, oridata, ca_path, ca_password);
    if (!py::equals(signed_.attr("isok"), Py_True))
        return refuse_with(self, run, prefixed(kCertificateRefused, signed_.attr("errormsg")));
    nb::dict vadata;
    vadata["ori_data"] = percent_quote(oridata);
    vadata["sign_data"] = percent_quote(signed_.attr("sign_data"));
    nb::object reply = state(self, &N::httpclient).attr("post")("/VA", vadata);
    if (py::equals_false(reply.attr("ok")))
        return refuse_with(self, run, prefixed(kCertificateRefused, reply.attr("errormessage")));
    return {};
}

// Wires and starts the clients; none is started once a logout has come. A client that another
// thread closes after it was given the settings is left closed.
void start_clients(nb::handle self, const LoginRun& run, nb::handle settings) {
    for (const ClientEntry& c : kClients)
        set_state(self.attr(c.attr), &N::on_error, self.attr(c.relay));
    for (const ClientEntry& c : kClients) set_state(self.attr(c.attr), &N::settings, settings);
    for (const ClientEntry& c : kClients) {
        if (run.cut()) return;
        nb::object client = self.attr(c.attr);
        py::LoginStartScope handed(client, settings);
        client.attr("start")();
    }
}

// True when the package is older than the server's current version. A version that cannot be
// read is logged; the login stays successful.
bool package_outdated(const LoginRun& run, nb::handle current) {
    try {
        auto ours = text::version_numbers(py::utf8(global("__version__"), "__version__"));
        auto theirs =
            text::version_numbers(py::utf8(current, py::setting_name::current_version_key));
        if (!ours || !theirs) {
            run.log(prefixed("login -version not comparable ", current));
            return false;
        }
        return text::compare_versions(*ours, *theirs) < 0;
    } catch (...) {
        run.log(prefixed("login -version check -Exception ", guarded_failure()));
        return false;
    }
}

nb::object login_steps(nb::handle self, LoginRun& run, nb::handle url, nb::handle userid,
                       nb::handle password, nb::handle ca_path, nb::handle ca_password) {
    if (!starts_with(url, "http://") && !starts_with(url, "https://"))
        return login_response(nb::bool_(false), nb::str(kBadUrl));
    nb::object version = global("__version__");
    nb::object attempt = concat(concat(prefixed("login -url ", url), prefixed(" userid ", userid)),
                                prefixed(" version ", version));
    nb::object url_path = concat(url, nb::str("/Tavor_webapi"));
    const bool logged_in = run.begun() == life::Outcome::kAlreadyIn;
    if (!logged_in) {
        // A refused second login keeps the logger and web-API client of the session it refuses.
        set_state(self, &N::logger, py::open_log(global("BackgroundLogger"), "korvex.txt"));
    }
    run.logger = logger_of(self);
    run.log(attempt);
    if (!logged_in) set_state(self, &N::httpclient, global("HttpClient")(url_path, ""));
    if (logged_in) return refuse(self, run, nb::str("login -已經登入"), nb::str(kAlreadyIn));
    nb::object error = global("Error");
    if (py::equals(userid, nb::str(""))) return refuse_with(self, run, error.attr("MSG001"));
    if (py::equals(password, nb::str(""))) return refuse_with(self, run, error.attr("MSG002"));

    nb::dict logindata;
    logindata["LoginIP"] = nb::object(url.attr("split")("//")[1]);
    py::utf8(userid, "userid");  // sent as text
    logindata["Userid"] = userid;
    logindata["Password"] = base64_text(password);
    logindata["Version"] = version;
    logindata["Platform"] = "Python";
    nb::object reply = state(self, &N::httpclient).attr("post")("/login", logindata);
    if (run.cut()) return end_by_logout(self, run);
    if (!is_true(reply.attr("ok"))) return refuse_with(self, run, reply.attr("errormessage"));

    nb::object decoded = reply_json(reply);
    nb::object settings = global("UserSettings")(decoded);
    set_state(self, &N::settings, settings);
    settings.attr("url") = url_path;
    settings.attr("ca_path") = ca_path;
    settings.attr("ca_password") = ca_password;

    if (!entitled_to_futures(settings)) return refuse_with(self, run, error.attr("MSG008"));
    nb::object checkmode = settings.attr("checkmode");
    if (py::equals(checkmode, nb::str("1")) || py::equals(checkmode, nb::str("2"))) {
        if (Refusal refused = check_certificate(self, run, settings, ca_path, ca_password))
            return refused.answer();
    }
    if (run.cut()) return end_by_logout(self, run);
    self.attr("_ini_products")();
    start_clients(self, run, settings);
    // The login is done from here on: a logout that comes later is one after it.
    if (!run.done()) return end_by_logout(self, run);  // done() publishes the login

    self.attr("test_mode") = py::attr(settings, "test_mode");
    run.log(nb::str("login -OK"));
    if (package_outdated(run, settings.attr(py::setting_name::current_version))) {
        run.log(prefixed("login -", nb::str(kUpdateNotice)));
        return login_response(nb::bool_(true), nb::str(kUpdateNotice));
    }
    return login_response(nb::bool_(true), nb::str(""));
}

}  // namespace

nb::object login(nb::handle self, nb::handle url, nb::handle userid, nb::handle password,
                 nb::handle ca_path, nb::handle ca_password) {
    LoginRun run(self);
    if (run.begun() == life::Outcome::kBusy) return refuse_at_once(self, kLoginUnderWay);
    if (run.begun() == life::Outcome::kLoggingOut)
        return refuse_at_once(self, kLoggedOutDuringLogin);
    try {
        return login_steps(self, run, url, userid, password, ca_path, ca_password);
    } catch (...) {
        // What the child raised there (the refusal of the parent's client) goes on as it is, and
        // nothing of the parent's login is touched.
        if (run.inherited()) throw;
        nb::object exc = py::handled_exception();
        if (!is_ordinary(exc)) {
            // Ctrl-C: what the login made is closed (at once) before the interrupt goes on.
            if (run.begun() == life::Outcome::kGo)
                if (auto instead = py::clean_up([&] { logout(self); }, kInterruptedLoginCleanup))
                    std::rethrow_exception(instead);
            throw;
        }
        // What a logout took away (the settings, a client's session) fails the steps after it.
        if (run.cut()) return end_by_logout(self, run);
        nb::str text = prefixed("login -Exception ", exc);
        log_if_logger(self, text);
        py::tell_on_error(self, text);
        return login_response(nb::bool_(false), exc);
    }
}

}  // namespace korvex::facade
