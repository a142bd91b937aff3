#include "py/support/client/client_help.h"

#include "py/support/client/lifecycle.h"

namespace korvex::py {

std::string facade_attr(const char* module) {
    const std::string name = module;
    return name.substr(name.rfind('.') + 1);
}

HelpParam server_name_param() {
    return {"servername", "str",
            "主機名稱: the name of a server of the login's server list, a key of "
            "get_server_list(), matched exactly (case included), e.g. \"main\""};
}

// The AttributeError's text is lifecycle.cpp's refusal of a start without settings.
std::string start_raises(const char* cls, bool tcp, const std::string& callbacks) {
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

}  // namespace korvex::py
