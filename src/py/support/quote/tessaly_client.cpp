#include "py/support/quote/tessaly_client.h"

#include "core/quote/stock_batch.h"
#include "py/support/client/client_state.h"
#include "py/support/client/lifecycle.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/imported.h"
#include "py/support/quote/tessaly_inbound.h"
#include "py/support/quote/tessaly_requests.h"

namespace korvex::py::tessaly {

namespace ks = korvex::quote::stock;

namespace {

// As the client's machine answers: a client that is not enabled refuses where it can tell of it
// (it has an on_error); without on_error it answers from the session it was started with, and
// refuses when it never was.
bool refuses(nb::handle self) {
    switch (life_of(self)->server_query()) {
        case life::ServerQuery::kAnswer:
            return false;
        case life::ServerQuery::kRefuseIfTold:
            return !state(self, &ClientNames::on_error).is_none() || session_of(self).is_none();
    }
    return false;
}

}  // namespace

void init(nb::handle self, const QuoteClientTable& t) {
    init_client(self, t);
    // init_client makes the state every quote client shares; these are Tessaly's own.
    nb::object queue_type = korvex::py::imported("queue").attr("Queue");
    for (int i = 0; i < ks::kReplyCount; ++i)
        nb::setattr(self, nb::handle(queue_name(i)), queue_type());
    clear_held_kinds(self);
}

void close(nb::handle self, const QuoteClientTable& t) {
    py::close(self, t);
    clear_held_kinds(self);
}

nb::object get_current_server(nb::handle self, const QuoteClientTable& t) {
    if (refuses(self)) return not_enabled(self, t);
    nb::object session = session_of(self);
    return nb::make_tuple(nb::getattr(session, "host"), nb::getattr(session, "port"));
}

nb::object get_server_list(nb::handle self, const QuoteClientTable& t) {
    if (refuses(self) || closing(self)) return not_enabled(self, t);
    return nb::getattr(settings_of(self), t.session.servers_key);
}

}  // namespace korvex::py::tessaly
