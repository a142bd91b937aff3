// What reaches a trading client from its connection: the log-in of a new connection, the
// acknowledgement with the report subscriptions, and the reports handed over in arrival order to
// the order protocol object, on_reply and on_match.
// It runs where frames and events are handed over (the session's threads, or the caller of a
// _linkwell_on_* handler) with the interpreter lock held, released while a handler waits for the
// client's login gate or write lock (order_writer.h).
#pragma once

#include <nanobind/nanobind.h>

#include "core/sync/no_destructor.h"
#include "core/trade/report_frame.h"
#include "py/support/session/frame_receiver.h"
#include "py/support/trade/trade_client.h"

namespace korvex::py {

namespace nb = nanobind;

// The log-in of a new connection (_linkwell_on_connected): the connect frame with the user id,
// then the report subscriptions of an acknowledgement that came before it.
void handle_connected(nb::handle self, const TradeClientTable& t, nb::handle notice);

// One frame handed over in Python (_linkwell_on_message), read and handed over as a run of one.
void handle_message(nb::handle self, const TradeClientTable& t, nb::handle message);

// Hands the reports of a received run over in arrival order, with the interpreter lock held:
// an acknowledgement stores the connection's sequence prefix and subscribes the accounts; an
// order or match report is decoded, applied by the order protocol object and passed to
// on_reply and on_match; a rejection to on_reply. A frame that fails is told to on_error and
// logged, and the others are still handed over. Nothing is handed over after close().
void receive_reports(nb::handle self, const TradeClientTable& t, const trade::ReportBatch& batch);

// The native receiver of the session's frames for the client of table T: the run is cut into
// reports without the interpreter lock, then handed over with it, on the receive thread.
template <const sync::NoDestructor<TradeClientTable>& T>
void receive_reports_of(nb::handle self, const trade::ReportBatch& batch) {
    receive_reports(self, *T, batch);
}
template <const sync::NoDestructor<TradeClientTable>& T>
inline constexpr DeliverFrames kReportReceiver =
    &deliver_frames<trade::ReportBatch, &receive_reports_of<T>>;

}  // namespace korvex::py
