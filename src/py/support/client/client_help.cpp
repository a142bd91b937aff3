/*
 * Builds the help texts shared by the client families as plain strings: the class text, the
 * constructor's help, what start() raises, the server-name parameter and the push-callback
 * entries. start_raises takes its AttributeError text from without_settings, so the help quotes
 * the message start() actually raises. client_texts places the class text on the class or on the
 * constructor, as ClassText says.
 */
#include "py/support/client/client_help.h"

#include "py/support/client/lifecycle.h"

namespace korvex::py {

std::string facade_attr(const char* module) {
    const std::string name = module;
    // When the name has no dot, rfind returns npos, and npos + 1 wraps to 0, so the whole name is
    // kept; "korvex.kelmark" gives "kelmark".
    return name.substr(name.rfind('.') + 1);
}

HelpParam server_name_param() {
    return {"servername", "str",
            "主機名稱: the name of a server of the login's server list, a key of "
            "get_server_list(), matched exactly (case included), e.g. \"main\""};
}

// The AttributeError's text is lifecycle.cpp's refusal of a start without settings.
std::string start_raises(const char* cls, bool tcp, const std::string& callbacks) {
    // A TCP client's text is built with kNothing, because its close drops the settings, and an
    // account client's with kSettings. The caller's callbacks sentence is spliced in with a space
    // after it, so it must bring its own final period.
    return "Raises AttributeError \"" +
           without_settings(cls, tcp ? CloseKeeps::kNothing : CloseKeeps::kSettings) +
           "\" while the client has no settings: before any login" +
           (tcp ? ", and after close()" : " (its close() keeps them, as a logout does)") +
           "; nothing is made then. KeyboardInterrupt (Ctrl-C), or the exception of a step that "
           "failed (a log file that cannot be opened, ...): what the start made is closed at once "
           "and the client is left not started but startable, its settings kept, so that start() "
           "starts it again without a new login. " +
           callbacks +
           " RuntimeError for a start() from inside a start() or close() of the same client on "
           "this thread (a callback they make)" +
           (tcp ? ", or on one of its connection threads while another thread starts or closes it"
                : "") +
           ". Two starts take turns: one waits while another thread starts or closes the client. "
           "A close() never waits for a start: a start it came into returns and leaves the client "
           "closed.";
}

std::string client_class_help(const ClientAbout& a) {
    const std::string cls = a.cls;
    std::string attr = cls;
    // Lowers the first letter by its ASCII offset, so cls must begin with an uppercase ASCII
    // letter: "Pelquin" gives k.pelquin.
    attr[0] = static_cast<char>(attr[0] - 'A' + 'a');
    std::string doc = std::string(a.what) + "\n\nKorvex() makes one, k." + attr +
                      ", and Korvex.login() gives it the login's settings (`_usersettings`) and "
                      "starts it; logout() closes it, and the next login starts it again. A " +
                      cls +
                      "() made by hand has no settings: its start() raises AttributeError until a "
                      "login, or its own `_usersettings`, gives it some." +
                      (a.tcp ? " It keeps one TCP connection to the broker's server, made and "
                               "received on the session's own threads."
                             : " Its requests are web requests on the caller's thread: it runs no "
                               "thread of its own.");
    doc +=
        "\n\nCallbacks are attributes set on the client (None: not called), read at every "
        "event";
    // Both branches list the same three callbacks, but with different threads and disconnect
    // spellings; the entries of a.data follow either branch.
    if (a.tcp) {
        doc +=
            "; what one raises on a session thread is told to on_error:"
            "\n- on_connected(): the connection is up and its log-in frame written, on the "
            "session thread that connected."
            "\n- on_disonnected(): the connection was lost, on a session thread; the session "
            "connects again every reconnect_interval seconds (5) until close(). Spelled so: a "
            "callback set as on_disconnected is never called."
            "\n- on_error(text): a refusal or failure, as one text: on the caller's thread for "
            "a request, on a session thread for the connection and what it received.";
    } else {
        doc +=
            ", all on the caller's thread:"
            "\n- on_connected(): start()'s test of the account service was answered."
            "\n- on_disconnected(): the test failed, after on_error(\"連線失敗\"). Spelled so: "
            "a callback set as on_disonnected (the TCP clients' spelling) is never called."
            "\n- on_error(text): a refusal or failure of start() or of a query, as one text.";
    }
    // Each entry is rendered as "- name call: meaning."; {"on_reply", "(DOrderReply)", "an order
    // report"} gives "- on_reply(DOrderReply): an order report."
    for (const ClientCallback& c : a.data) doc += "\n- " + c.name + c.call + ": " + c.meaning + ".";
    return doc;
}

ClientTexts client_texts(const ClientAbout& about) {
    std::string text = client_class_help(about);
    // For kOnConstructor, the class text is left empty, and the full text heads the constructor's
    // help. Otherwise the class carries the full text, and the constructor gets a short help.
    if (about.where == ClassText::kOnConstructor)
        return {"", text +
                        "\n\nThe client is made not started, without settings, its callbacks "
                        "None."};
    return {std::move(text),
            "Makes the client, not started and without settings, its callbacks None; Korvex() "
            "makes one of each client. Its start() refuses until a login (or `_usersettings`) "
            "gives it settings."};
}

ClientCallback push_callback(const char* name, const char* record) {
    // The record is wrapped in parentheses, the same form as the call field elsewhere, so
    // push_callback("x", "Tick") has the call "(Tick)".
    return {name, std::string("(") + record + ")",
            "pushed for a subscription, on the connection's receive thread"};
}

}  // namespace korvex::py
