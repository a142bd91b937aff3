// Order and match reports of both order channels, as the trading client receives them: frames
// cut from the bytes and read as one run (headers as views into the input, bodies restored),
// fields split at 0x01, quantities read, and the report rules applied to one order of each
// channel in turn. A report whose quantities the rules cannot hold must fail (kOverflow, the
// rules' only failure) and change nothing. The foreign rules keep their promises: the filled
// quantity never falls, the open quantity rises only with a new-order report, and the cancelled
// quantity is never below zero.
#include <string>
#include <vector>

#include "core/text/number.h"
#include "core/trade/foreign_order.h"
#include "core/trade/order_rules.h"
#include "core/trade/report_frame.h"
#include "core/trade/vocabulary.h"
#include "core/wire/frame.h"
#include "fuzz_check.h"

namespace trade = korvex::trade;
using korvex::text::parse_number;
using Fields = std::vector<std::string_view>;

namespace {

// Field positions of the four reports: exectype, then the quantities the rules read.
struct Layout {
    std::size_t count, exectype, orderqty, ordercondition, befsqty, leavesqty, cumqty, matchqty,
        statuscode;
};
constexpr Layout k300{36, 3, 14, 15, 17, 18, 0, 0, 19};
constexpr Layout k301{32, 3, 0, 0, 15, 16, 17, 13, 0};
constexpr Layout k310{42, 2, 24, 25, 27, 28, 29, 0, 30};
constexpr Layout k311{33, 2, 0, 0, 24, 25, 26, 23, 0};

// The change a rule gives; null when its quantities overflowed, its only failure.
template <class Change>
const Change* applied(const korvex::Result<Change>& c) {
    if (c.ok()) return &c.value();
    FUZZ_CHECK(c.failure().kind == korvex::FailureKind::kOverflow);
    return nullptr;
}

Fields split(std::string_view body) {
    Fields out;
    for (;;) {
        const std::size_t at = body.find('\x01');
        out.push_back(body.substr(0, at));
        if (at == std::string_view::npos) return out;
        body.remove_prefix(at + 1);
    }
}

// One domestic order as the book keeps it.
struct Domestic {
    bool booked = false;
    trade::OrderState s;
    std::string condition, rawstatus, statuscode;

    void write(const trade::OrderChange& c, std::string_view report_code) {
        if (c.matchqty) s.matchqty = *c.matchqty;
        if (c.delqty) s.delqty = *c.delqty;
        if (c.nomatchqty) s.nomatchqty = *c.nomatchqty;
        if (c.status == trade::Status::FromReport) {
            statuscode = report_code;
        } else if (c.status != trade::Status::Keep) {
            const trade::StatusPair p = trade::status_pair(c.status);
            FUZZ_CHECK(!p.text.empty() && p.code.size() == 4);
            statuscode = p.code;
        }
        rawstatus += c.markers;
        s.frozen = statuscode == trade::kFrozenCode;
        s.rawstatus = rawstatus;
        s.ordercondition = condition;
        booked = true;
    }

    void order_report(const Fields& f) {
        const auto ex = f[k300.exectype];
        const auto orderqty = parse_number(f[k300.orderqty]);
        const auto bef = parse_number(f[k300.befsqty]), leaves = parse_number(f[k300.leavesqty]);
        if (!orderqty || !bef || !leaves) return;  // refused when the report record is made
        const auto change = booked ? trade::apply_order_report(s, ex, *bef, *leaves)
                                   : trade::new_from_order_report(ex, *bef, *leaves);
        const trade::OrderChange* c = applied(change);
        if (!c) return;  // the rules are pure: nothing was written
        write(*c, f[k300.statuscode]);
        s.orderqty = *orderqty;
        condition = f[k300.ordercondition];
        s.ordercondition = condition;
    }

    void match_report(const Fields& f) {
        const auto ex = f[k301.exectype];
        if (booked) {
            const auto qty = parse_number(f[k301.matchqty]);
            if (!qty) return;
            const auto change = trade::apply_match_report(s, ex, *qty);
            if (const trade::OrderChange* c = applied(change)) write(*c, {});
        } else {
            const auto leaves = parse_number(f[k301.leavesqty]);
            const auto cum = parse_number(f[k301.cumqty]);
            if (leaves && cum) write(trade::new_from_match_report(ex, *leaves, *cum), {});
        }
    }
};

// One foreign order as the book keeps it.
struct Foreign {
    bool booked = false;
    trade::ForeignState s;

    void write(const trade::ForeignChange& c) {
        if (c.delqty) FUZZ_CHECK(*c.delqty >= 0);
        if (c.matchqty) s.matchqty = *c.matchqty;
        if (c.nomatchqty) s.nomatchqty = *c.nomatchqty;
        if (c.status != trade::Status::Keep && c.status != trade::Status::FromReport)
            FUZZ_CHECK(!trade::status_pair(c.status).text.empty());
        booked = true;
    }

    // The promises on a booked order: filled never falls, open rises only with a new order.
    void check_booked(const trade::ForeignChange& c, bool new_order) const {
        if (c.matchqty) FUZZ_CHECK(*c.matchqty >= s.matchqty);
        if (c.nomatchqty && !new_order) FUZZ_CHECK(*c.nomatchqty <= s.nomatchqty);
    }

    void report(const Fields& f, const Layout& l, bool fill) {
        const auto ex = f[l.exectype];
        const auto leaves = parse_number(f[l.leavesqty]), cum = parse_number(f[l.cumqty]);
        const auto orderqty = fill ? std::optional<std::int64_t>(0) : parse_number(f[l.orderqty]);
        if (!leaves || !cum || !orderqty) return;
        const auto change = [&]() -> korvex::Result<trade::ForeignChange> {
            if (booked)
                return fill ? trade::foreign_match_report(s, ex, *leaves, *cum)
                            : trade::foreign_order_report(s, ex, *leaves, *cum);
            if (fill) return trade::foreign_new_from_match_report(ex, *leaves, *cum);
            return trade::foreign_new_from_order_report(ex, *orderqty, *leaves, *cum);
        }();
        const trade::ForeignChange* c = applied(change);
        if (!c) return;
        if (booked) check_booked(*c, !fill && ex == trade::kNewOrder);
        if (!booked && !fill) s.orderqty = *orderqty;
        write(*c);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvex::net::HeadSet accept;
    accept[static_cast<unsigned char>(korvex::wire::kHeadVipMsg)] = true;
    accept[static_cast<unsigned char>(korvex::wire::kHeadConnected)] = true;
    const std::vector<std::string_view> frames = fuzz::frames_of(data, size, accept);
    trade::ReportBatch batch;
    batch.read(frames);
    FUZZ_CHECK(batch.reports().size() == frames.size());
    Domestic domestic;
    Foreign foreign;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const trade::Report& r = batch.reports()[i];
        const trade::ReportHeader& h = r.header;
        FUZZ_CHECK(r.kind != trade::Report::Kind::kFailed);
        FUZZ_CHECK(fuzz::inside(h.seq, data, size) && h.seq.size() == 10);
        FUZZ_CHECK(fuzz::inside(h.function, data, size) && h.function.size() == 3);
        if (r.kind != trade::Report::Kind::kMessage) continue;
        FUZZ_CHECK(r.body.size() + korvex::wire::kHeaderLength + 1 == frames[i].size());
        FUZZ_CHECK(h.encode == "1" || fuzz::inside(r.body, data, size));
        const Fields f = split(r.body);
        if (h.function == "300" && f.size() >= k300.count)
            domestic.order_report(f);
        else if (h.function == "301" && f.size() >= k301.count)
            domestic.match_report(f);
        else if (h.function == "310" && f.size() >= k310.count)
            foreign.report(f, k310, false);
        else if (h.function == "311" && f.size() >= k311.count)
            foreign.report(f, k311, true);
    }
    return 0;
}
