// Whether a failure reaches the client's log before or after its on_error: the clients differ,
// and an application whose on_error reads the log sees which, so each client's table says.
// Plain control flow; runs on whatever thread calls it and never touches the interpreter lock.
#pragma once

namespace korvex::py {

enum class ReportOrder {
    kLogFirst,     // the log line, then on_error
    kReportFirst,  // on_error, then the log line
};

// Runs the two steps of a failure in `order`.
template <class Log, class Report>
void log_and_report(ReportOrder order, Log&& log_step, Report&& report_step) {
    if (order == ReportOrder::kLogFirst) log_step();
    report_step();
    if (order == ReportOrder::kReportFirst) log_step();
}

}  // namespace korvex::py
