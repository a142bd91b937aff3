/*
 * Shared failure paths for received frames and packages, plus the hand-over of a query's answer to
 * its reply queue. A raised exception, an unreadable frame, and a data callback routed through
 * package_route all end in the same text-based message_failed.
 */
#include "py/support/quote/quote_inbound.h"

#include "py/support/client/client_state.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/forked_thread.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_client.h"

namespace korvex::py {

void message_failed(nb::handle self, nb::python_error& e) {
    nb::object error = compat::exception_of(e);
    end_if_back_in_package(error);  // a record subclass's own code that forked the process
    // Only the exception's text goes on, so every failure is told and logged in one form.
    message_failed(self, text_or_empty(error));
}

// An unreadable frame's failure becomes an exception object only so that its text can be read.
void frame_failed(nb::handle self, const Failure& failure) {
    message_failed(self, text_or_empty(failure_exception(failure)));
}

CallbackRoute package_route(nb::handle self) {
    return {.set_when = SetWhen::kNotNone,
            .error_to = ErrorTo::kOnErrorAndLog,
            .owner = self,
            .prefix = kMessageFailure};
}

void put_reply(nb::handle self, PyObject* queue_name, nb::handle record) {
    // The queue attribute is read on each call, so a queue replaced on the client takes the next
    // answer.
    nb::object put = get_attr(self, queue_name).attr("put");
    call_interrupt_deferred(put, record);
}

}  // namespace korvex::py
