// Korvex.login: address check, logger and web-API client, the refusals in their fixed order,
// "/login", the settings, the entitlement and certificate checks, the catalogues, wiring and
// starting the seven clients, and the version notice. Every outcome is a LoginResponse.
// Runs on the caller's thread: web requests and the certificate signature release the
// interpreter lock while they wait, and Ctrl-C ends a request's wait; on_error and the relays
// it reaches run on the caller's thread during login.
#pragma once

#include <optional>

#include "core/text/version.h"
#include "py/facade/clients.h"
#include "py/facade/context.h"
#include "py/support/args.h"
#include "py/support/settings_names.h"

namespace korvex::facade {

// Appended to the sign id to form the text signed for "/VA"; the web API expects this text.
inline constexpr const char* kLoginSignSuffix = "TavorAPI-Login!";

inline constexpr const char* kBadUrl = "無效的URL，必須以http://或https://開頭";
inline constexpr const char* kAlreadyIn = "已經登入";
inline constexpr const char* kCertificateRefused = "登入簽驗檢查:憑證有誤!請檢查憑證! ";
inline constexpr const char* kUpdateNotice = "請更新使用目前版本";

inline nb::object login_response(nb::handle ok, nb::handle error) {
    return global("LoginResponse")("ok"_a = ok, "error"_a = error);
}

// Logs L, passes L to on_error when set, and returns a failed LoginResponse with R.
inline nb::object refuse(nb::handle self, nb::handle log_text, nb::handle result) {
    log(self, log_text);
    notify(self, log_text);
    return login_response(nb::bool_(false), result);
}

inline nb::object refuse_with(nb::handle self, nb::handle text) {
    return refuse(self, concat(nb::str("login -"), text), text);
}

inline bool starts_with(nb::handle url, const char* prefix) {
    return is_true(url.attr("startswith")(prefix));
}

inline nb::object percent_quote(nb::handle text) {
    return nb::module_::import_("urllib.parse").attr("quote")(text);
}

inline nb::object base64_text(nb::handle password) {
    nb::object raw = password.attr("encode")("utf-8");
    return nb::module_::import_("base64").attr("b64encode")(raw).attr("decode")("ascii");
}

inline bool entitled_to_futures(nb::handle settings) {
    for (const ClientEntry& c : kClients)
        if (c.login_key && !py::equals_false(settings.attr(c.login_key))) return true;
    return false;
}

// The certificate check: the sign id and suffix signed with the user's certificate, proven to
// "/VA". Returns the refusal, or nothing when the check passed.
inline std::optional<nb::object> check_certificate(nb::handle self, nb::handle settings,
                                                   nb::handle ca_path, nb::handle ca_password) {
    nb::object signid = settings.attr("signid");
    nb::object oridata = concat(signid, nb::str(kLoginSignSuffix));
    nb::object signed_ = global("Sign")().attr("sign")(signid, oridata, ca_path, ca_password);
    if (!py::equals(signed_.attr("isok"), Py_True))
        return refuse_with(self, prefixed(kCertificateRefused, signed_.attr("errormsg")));
    nb::dict vadata;
    vadata["ori_data"] = percent_quote(oridata);
    vadata["sign_data"] = percent_quote(signed_.attr("sign_data"));
    nb::object reply = state(self, &N::httpclient).attr("post")("/VA", vadata);
    if (py::equals_false(reply.attr("ok")))
        return refuse_with(self, prefixed(kCertificateRefused, reply.attr("errormessage")));
    return std::nullopt;
}

inline void start_clients(nb::handle self, nb::handle settings) {
    for (const ClientEntry& c : kClients)
        set_state(self.attr(c.attr), &N::on_error, self.attr(c.relay));
    for (const ClientEntry& c : kClients) set_state(self.attr(c.attr), &N::settings, settings);
    for (const ClientEntry& c : kClients) self.attr(c.attr).attr("start")();
}

// True when the package is older than the server's current version. A version that cannot be
// read is logged; the login stays successful.
inline bool package_outdated(nb::handle self, nb::handle current) {
    try {
        auto ours = text::version_numbers(py::utf8(global("__version__"), "__version__"));
        auto theirs =
            text::version_numbers(py::utf8(current, py::setting_name::current_version_key));
        if (!ours || !theirs) {
            log(self, prefixed("login -version not comparable ", current));
            return false;
        }
        return text::compare_versions(*ours, *theirs) < 0;
    } catch (nb::python_error& e) {
        if (!is_ordinary(e)) throw;
        log(self, prefixed("login -version check -Exception ", exception_of(e)));
        return false;
    }
}

inline nb::object login_steps(nb::handle self, nb::handle url, nb::handle userid,
                              nb::handle password, nb::handle ca_path, nb::handle ca_password) {
    if (!starts_with(url, "http://") && !starts_with(url, "https://"))
        return login_response(nb::bool_(false), nb::str(kBadUrl));
    nb::object version = global("__version__");
    nb::object attempt = concat(concat(prefixed("login -url ", url), prefixed(" userid ", userid)),
                                prefixed(" version ", version));
    nb::object url_path = concat(url, nb::str("/Tavor_webapi"));
    const bool logged_in = is_true(self.attr("login_status_flag"));
    if (!logged_in) {
        // A refused second login keeps the logger and web-API client of the session it refuses.
        nb::object logs = concat(nb::module_::import_("os").attr("getcwd")(), nb::str("/logs"));
        set_state(self, &N::logger,
                  global("BackgroundLogger")(logs, "log_file_name"_a = "korvex.txt"));
    }
    log(self, attempt);
    if (!logged_in) set_state(self, &N::httpclient, global("HttpClient")(url_path, ""));
    if (logged_in) return refuse(self, nb::str("login -已經登入"), nb::str(kAlreadyIn));
    nb::object error = global("Error");
    if (py::equals(userid, nb::str(""))) return refuse_with(self, error.attr("MSG001"));
    if (py::equals(password, nb::str(""))) return refuse_with(self, error.attr("MSG002"));

    nb::dict logindata;
    logindata["LoginIP"] = nb::object(url.attr("split")("//")[1]);
    logindata["Userid"] = userid;
    logindata["Password"] = base64_text(password);
    logindata["Version"] = version;
    logindata["Platform"] = "Python";
    nb::object reply = state(self, &N::httpclient).attr("post")("/login", logindata);
    if (!is_true(reply.attr("ok"))) return refuse_with(self, reply.attr("errormessage"));

    nb::object decoded = reply_json(reply);
    nb::object settings = global("UserSettings")(decoded);
    set_state(self, &N::settings, settings);
    settings.attr("url") = url_path;
    settings.attr("ca_path") = ca_path;
    settings.attr("ca_password") = ca_password;

    if (!entitled_to_futures(settings)) return refuse_with(self, error.attr("MSG008"));
    nb::object checkmode = settings.attr("checkmode");
    if (py::equals(checkmode, nb::str("1")) || py::equals(checkmode, nb::str("2"))) {
        if (auto refused = check_certificate(self, settings, ca_path, ca_password)) return *refused;
    }
    self.attr("_ini_products")();
    start_clients(self, settings);

    self.attr("login_status_flag") = nb::bool_(true);
    self.attr("test_mode") = py::attr(settings, "test_mode");
    log(self, nb::str("login -OK"));
    if (package_outdated(self, settings.attr(py::setting_name::current_version))) {
        log(self, prefixed("login -", nb::str(kUpdateNotice)));
        return login_response(nb::bool_(true), nb::str(kUpdateNotice));
    }
    return login_response(nb::bool_(true), nb::str(""));
}

inline nb::object login(nb::handle self, nb::handle url, nb::handle userid, nb::handle password,
                        nb::handle ca_path, nb::handle ca_password) {
    try {
        return login_steps(self, url, userid, password, ca_path, ca_password);
    } catch (nb::python_error& e) {
        if (!is_ordinary(e)) throw;
        nb::object exc = exception_of(e);
        nb::str text = prefixed("login -Exception ", exc);
        log_if_logger(self, text);
        notify(self, text);
        return login_response(nb::bool_(false), exc);
    }
}

}  // namespace korvex::facade
