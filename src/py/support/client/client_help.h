// What the help of every client family's start(), close() and server choice says alike: the
// published title lines, the row of a server's name, and what a start raises to its caller.
// Text building only: nothing here calls the interpreter.
#pragma once

#include <string>
#include <vector>

#include "py/support/client/query_help.h"

namespace korvex::py {

// The published title lines of close() and of the three server methods.
inline constexpr const char kCloseTitle[] = "關閉物件";
inline constexpr const char kCurrentServerTitle[] = "目前連結主機IP 和 PORT";
inline constexpr const char kServerListTitle[] = "透過可連結主機";
inline constexpr const char kSetServerTitle[] = "透過主機名稱連結主機";

// The facade's attribute of a client, the last name of its module `module`: "kelmark".
std::string facade_attr(const char* module);

// The one parameter of set_sever_by_name.
HelpParam server_name_param();

// What start() of the class `cls` raises, in the order a reader meets them: no settings (a
// TCP client's close() drops them, an account client's keeps them), Ctrl-C or a failed step,
// then `callbacks` (a sentence: the application's code that start() calls on the caller's thread,
// whose exception leaves the client started), then a start from inside a start or close of the
// same client, or (`tcp`) on one of its connection threads while another thread has the turn.
std::string start_raises(const char* cls, bool tcp, const std::string& callbacks);

// The refusal of a server method of a client that is not enabled: the pair it answers.
inline constexpr const char kServerRefusal[] =
    "Otherwise (the client never started, its service not granted, or closed) the pair (False, "
    "Error.MSG011) (\"此服務未開通\")";

// Where a client's class text goes: on the class, or, for a class that carries no text of its
// own, at the head of its constructor's help.
enum class ClassText { kOnClass, kOnConstructor };

// What a client's class text says of it.
struct ClientCallback {
    std::string name, call, meaning;  // "on_reply", "(DOrderReply)", "an order report"
};
struct ClientAbout {
    const char* cls;   // "Pelquin"
    const char* what;  // what the client serves, one sentence
    bool tcp;          // a TCP session of its own; else web requests on the caller's thread
    std::vector<ClientCallback> data;  // the callbacks after on_error, on_connected, on_dis...
    ClassText where = ClassText::kOnClass;
};

// The class text of a client: what it is, how it is made and started, and which callbacks it
// calls, on which thread, with what, in the spelling the family uses.
std::string client_class_help(const ClientAbout& about);

// The class text and the constructor's help of a client, the class text placed as `where` says.
struct ClientTexts {
    std::string cls;   // empty: the class carries no text
    std::string init;  // the constructor's help
};
ClientTexts client_texts(const ClientAbout& about);

// A quote client's push callback: `name(record)`, on the receive thread.
ClientCallback push_callback(const char* name, const char* record);

}  // namespace korvex::py
