// The help texts of Korvex's methods (help.h).
#include "py/facade/help.h"

#include "py/facade/clients.h"
#include "py/support/client/query_help.h"

namespace korvex::facade {

// The raw string lets the quotes, Markdown tables and Chinese texts go in unescaped. The refusal
// texts listed here repeat the ones login returns, and nothing in this file checks that they still
// match, so a changed refusal must be changed here too.
const char* const kLoginHelp = R"(登入

Logs in to the broker's web API, downloads the product catalogues and starts the clients the
user may use (see each client's start(): the TCP clients connect on threads of their own, the
account clients test their service), then returns. Every login sets each client's `on_error` to
the facade's relay of it (`kelmark_on_error`, ...). Each web request waits at most 30 s (5 s to
connect); Ctrl-C ends the wait.

##### Parameters
| Name | Type | Description |
| --- | --- | --- |
| url | str | 主機: the web API's address, "http://" or "https://" and the host, e.g. "http://127.0.0.1:40213" |
| userid | str | 帳號: the user's id, e.g. "A123456789" |
| password | str | 密碼: the user's password (sent in Base64, never logged) |
| ca_path | str | 憑證路徑: the user's PKCS#12 certificate file, used when the account's check mode asks for signatures (the login's certificate check, every order); "" otherwise |
| ca_password | str | 憑證密碼: that file's password |

##### Returns LoginResponse
| Type | Description |
| --- | --- |
| bool | True 成功 /False 失敗 |
| str | 錯誤訊息 |

ok True: logged in, `error` "", or "請更新使用目前版本" when the server's current version is newer
than the package's. Otherwise ok is False and `error` one of: "無效的URL，必須以http://或https://開頭"
(url starts with neither); "已經登入" (logged in already); `Error.MSG001` (userid "") or
`Error.MSG002` (password ""); the web API's error text (such as "HTTP status 401: 帳號或密碼錯誤");
`Error.MSG008` (no quote or trading service granted); "登入簽驗檢查:憑證有誤!請檢查憑證! " and the
signer's or the web API's text (the certificate check of the check modes "1" and "2");
"登入失敗：登入期間已登出" (a logout came during the login, which closed what it had started);
"登入失敗：另一登入進行中" (another login of this Korvex runs); or the exception that ended the
login (an exception that a client's start() raised included). Every refusal but the first is also
told to `on_error`, as "login -" and its text ("login -Exception ..." for an exception).
KeyboardInterrupt reaches the caller, every client the login started closed and the facade
logged out; so does what `on_error` raises.

##### Example

    from korvex.korvex import Korvex
    k = Korvex()
    r = k.login("http://127.0.0.1:40213", "A123456789", "pass-1234", "", "")
    print(r.ok, r.error)
)";

// Matches get_domestic_contracts in contracts.cpp. "Shorter than three characters" is its
// nb::len(symbol) <= 2 test, so "TX" is refused and "TXF" is sent. Type must equal "F" (path
// /P08MF) or "O" (path /P08M).
const char* const kDomesticContractsHelp = R"(取得內期合約檔

Asks the web API for the contracts of one domestic product.

##### Parameters
| Name | Type | Description |
| --- | --- | --- |
| symbol | str | 商品代碼: the product's kind id, a key of get_domestic_products(), e.g. "TXF" |
| type | str | 類別 F期貨 O選擇權: "F" its futures, "O" its options |

##### Returns HestbondResponse
| Type | Description |
| --- | --- |
| bool | True 成功 /False 失敗 |
| str | 錯誤訊息 |
| List[Hestbond] | 商品合約資料 |

ok True: `data` lists one Hestbond per contract; an empty list means the broker lists none.
Otherwise ok is False, `data` None, and `error` one of: "尚未登入" (not logged in),
"請輸入正確商品代碼" (symbol shorter than three characters), "請輸入正確類別" (type neither "F"
nor "O"), the web API's error text, or the exception that ended the query (also passed to
on_error).

##### Example

    c = k.get_domestic_contracts("TXF", "F")
    for x in c.data or []:
        print(x.prod_id, x.month, x.minprice, x.maxprice)
)";

// Matches get_foreign_contracts. Its refusal is foreign_allowed's test. The parameter names quoted
// in the UnicodeEncodeError are the names that call passes to query_value for exchange, symbol and
// type.
const char* const kForeignContractsHelp = R"(取得外期商品檔

Asks the web API for the contracts of one foreign product.

##### Parameters
| Name | Type | Description |
| --- | --- | --- |
| exchange | str | 交易所: the exchange code, a key of get_exchanges(), e.g. "CME" |
| symbol | str | 商品: the product symbol, e.g. "ES" |
| type | str | 類別 F期貨 O選擇權: "F" its futures, "O" its options |

##### Returns AbrobondResponse
| Type | Description |
| --- | --- |
| bool | True 成功 /False 失敗 |
| str | 錯誤訊息 |
| List[Abrobond] | 商品合約資料 |

Each parameter is sent as its text (str()), percent-encoded: a value of another kind goes out as
its text, and a text that UTF-8 cannot write (a lone surrogate) ends the query with a
UnicodeEncodeError naming the parameter ("... surrogates not allowed in symbol").

ok True: `data` lists one Abrobond per contract; an empty list means the broker lists none.
Otherwise ok is False, `data` None, and `error` one of: "尚未登入或未有外期權限" (not logged in,
or no foreign service granted), the web API's error text, or the exception that ended the query
(also passed to on_error).

##### Example

    c = k.get_foreign_contracts("CME", "ES", "F")
    for x in c.data or []:
        print(x.symbol, x.monthyear, x.lasttradedate)
)";

namespace {

// The help of a catalogue getter: its published lines `published`, its result `returns`, what
// the map holds (`what`), the process-wide map `map`, and the name of its download in the text
// that tells on_error of a failure (`download`).
std::string catalogue_help(const char* published, const char* returns, const char* what,
                           const char* map, const char* download) {
    // Starting with std::string(published) makes every later + a string concatenation rather than
    // arithmetic on const char*. The text is laid out as published, a blank line, returns, a blank
    // line, `what`, then a fixed paragraph naming `map` and `download`. For example, download
    // "q47" yields "_ini_products q47 -Exception ...", the same prefix kCatalogues gives that
    // download.
    return std::string(published) + "\n\n" + returns + "\n\n" + what + " The map is " + map +
           " itself (one for the process, not a copy), as the last login's download left it: a "
           "download whose reply was not ok leaves it as it was (empty before any), and one that "
           "failed at a row keeps the rows before it, the failure told to `on_error` during that "
           "login (\"_ini_products " +
           download + " -Exception ...\"). The method raises nothing.\n";
}

}  // namespace

// "Hestivals.Hestivals" names what holder_map("Hestivals") returns: the attribute Hestivals of the
// module-level Hestivals. "q47" is the name inside that catalogue's on_error prefix.
std::string domestic_products_help() {
    // The first argument carries the title line and, after a newline, the "##### Returns" heading.
    // The result type follows after a blank line.
    return catalogue_help("取得內期商品檔\n##### Returns Hestivals",
                          "Optional[Dict[str, Hestival]]",
                          "The domestic products of the catalogue that the login downloaded, by "
                          "product kind id (\"TXF\"); None while logged out (also while a login "
                          "runs).",
                          "Hestivals.Hestivals", "q47");
}

// The key example "CME|ES" is what catalogue_key builds for this catalogue: exchange, "|", symbol.
// The map is the one downloaded with the first account's broker id and account number.
std::string foreign_products_help() {
    // `auth_brostel` and `auth_orvane` are the two settings attributes that foreign_allowed tests,
    // so the text names the same gate as get_foreign_products.
    return catalogue_help("取得外期商品檔\n##### Returns Abrodexs", "Optional[Dict[str, Abrodex]]",
                          "The foreign products of the catalogue that the login downloaded for the "
                          "user's first account, by exchange and symbol (\"CME|ES\"); None while "
                          "logged out, and without a foreign service granted (`auth_brostel`, "
                          "`auth_orvane`).",
                          "Abrodexs.Abrodexs", "glyphora");
}

// The exchanges share the foreign products' gate (foreign_allowed). Their map is keyed by each
// record's exchange attribute alone.
std::string exchanges_help() {
    // The heading names the record class EXCHANGE, while the map named two arguments later is the
    // holder EXCHANGES.EXCHANGES.
    return catalogue_help("取得外期交易所\n##### Returns EXCHANGE", "Optional[Dict[str, EXCHANGE]]",
                          "The foreign exchanges of the catalogue that the login downloaded, by "
                          "exchange code (\"CME\"); None while logged out, and without a foreign "
                          "service granted (`auth_brostel`, `auth_orvane`).",
                          "EXCHANGES.EXCHANGES", "exchange");
}

// Goes through py::query_help, unlike the raw literals above. The close order described in the
// text is the one for_each_in_close_order takes from kCloseFamilies in clients.cpp, so the two
// must change together.
std::string logout_help() {
    // Designated initialisers in member order; .params is left empty because logout takes no
    // arguments.
    return py::query_help(
        {.title = "登出",
         .about = "Logs out: closes every client (the trading clients, then the account "
                  "clients, then the quote clients; see each client's close()), shutting each "
                  "connection's sending side first, and then waits for the connections together, "
                  "so that each broker reads what was written: at once when every broker closes "
                  "its side, about a second against brokers that never do, at most about five "
                  "seconds. Then it closes the facade's log (logs/korvex.txt) and drops the "
                  "facade's settings (`_usersettings`) and the signing keys kept (Sign). The "
                  "quote and trading clients drop theirs as they close (their start() raises "
                  "AttributeError until the next login); the account clients (purnell, "
                  "halbrook) keep theirs: their start() starts them again and their queries "
                  "answer while `login_status_flag` is False. A logout while login() "
                  "runs (from a callback or another thread) ends that login, which returns ok "
                  "False with \"登入失敗：登入期間已登出\"; one on another thread returns once "
                  "that login has ended. Logged out, it closes the clients again and does "
                  "nothing more.",
         .params = {},
         .returns = "None",
         .result = "Logged out (`login_status_flag` False). KeyboardInterrupt when Ctrl-C ends "
                   "its wait for the connections: call logout() again to close what was left. "
                   "What a client's close() raises reaches the caller, the facade then left "
                   "logged in: call logout() again.",
         .example = "k.logout()"});
}

// The list order given here is the order of the login reply, the same order first_account in
// catalogue.cpp takes its first entry from.
std::string accounts_help() {
    return py::query_help(
        {.title = "取得交易帳號",
         .about = "The user's account numbers, from the login's settings in the order of the "
                  "login reply: the accounts that the `actno` of orders and queries may name.",
         .params = {},
         .returns = "Optional[List[str]]",
         .result = "A new list of account numbers (texts, e.g. \"1234567\"); None while logged "
                   "out, also while a login runs. It raises nothing.",
         .example = "print(k.get_accounts())  # ['1234567', '7654321']"});
}

// Builds one help per table row from its attr, cls, prefix, relay and family. For kelmark, the
// example ends `k.kelmark_on_error("test")  # prints: kelmark_on_error test`.
std::string relay_help(const ClientEntry& c) {
    // Holding attr as a std::string makes "... `" + client a string concatenation, so every +
    // after it in .about appends text.
    const std::string client = c.attr;
    // Only the account family changes the text: it picks the caller's-thread wording in .about and
    // the shorter ending in .result, because an account client has no thread of its own.
    const bool account = c.family == Family::kAccount;
    // In .result, both branches of the conditional are const char*. They append correctly because
    // the left operand is already a std::string.
    return py::query_help(
        {.title = "",
         .about = "Relays an error of the client `" + client + "` (" + c.cls +
                  "): Korvex.login() sets this method as that client's `on_error`, at every "
                  "login. It writes \"" +
                  c.prefix +
                  "\" followed by str(error) to the facade's log (logs/korvex.txt, while it has "
                  "one) and passes that text to `Korvex.on_error` when it is not None. It runs "
                  "on the thread of the client that tells: " +
                  (account ? std::string("the caller's thread of the client's method (an account "
                                         "client has no thread of its own).")
                           : std::string("the caller's thread of a client method, or one of "
                                         "the client's connection threads.")),
         .params = {{"error", "Any",
                     "what the client tells: a text (a refusal, a failure, \"disconnected\"), or "
                     "any object, written as str(error)"}},
         .returns = "None",
         .result = std::string("What `Korvex.on_error` or str(error) raises reaches the caller: "
                               "the client method that told") +
                   (account ? "."
                            : ", or on a connection thread the client, which logs it and passes "
                              "it to sys.unraisablehook."),
         .example = std::string("k.on_error = print\nk.") + c.relay +
                    "(\"test\")  # prints: " + c.prefix + "test"});
}

// The client list is generated from kClients, so a new row shows up here on its own. The word
// "seven" is fixed text that matches kClientCount.
std::string korvex_init_help() {
    std::string doc =
        "The facade: logs in through the broker's web API, starts the seven service clients on the "
        "login's settings, lists the catalogues and the accounts, queries contracts, and logs "
        "out.\n\nKorvex() takes no arguments: it prints the package version line and makes one "
        "client of each service, not started:";
    // Each row adds a line such as "- kelmark (Kelmark): domestic futures and options orders", in
    // table order.
    for (const ClientEntry& c : kClients)
        doc += std::string("\n- ") + c.attr + " (" + c.cls + "): " + c.about;
    // The leading "." closes the last list item, since the loop itself appends no punctuation.
    return doc +
           ".\n\nlogin() checks the user (and the certificate where the broker asks for a "
           "signature), downloads the catalogues, and gives every client the login's settings and "
           "its error relay before it starts it; logout() closes them all, and a later login() "
           "starts them again. A second login() while logged in is refused (\"已經登入\").\n\n"
           "Callback: on_error(text), None until set: the facade's own refusals and failures "
           "(a refused or failed login, catalogue download or contract query), and every client's "
           "through the facade's relays "
           "(kelmark_on_error, ...), each text behind the relay's name and a blank, on the thread "
           "where they happened: the caller's for a request, a session thread for a "
           "connection's. login() sets each client's on_error to its relay, at every login. The "
           "clients' own callbacks (on_connected, on_reply, on_tick_data_trade, ...) are set on "
           "the clients: k.kelmark.on_reply = ...";
}

}  // namespace korvex::facade
