/*
 * Builds numbered request frames and subscription bodies. request_frame checks the sequence width,
 * has the wire builder make the plain frame, then shifts everything past the header to get the
 * bytes that are sent.
 */
#include "core/trade/request_frame.h"

#include "core/text/shift.h"
#include "core/trade/sequence.h"
#include "core/wire/builders.h"
#include "core/wire/frame.h"

namespace korvex::trade {

Result<RequestFrame> request_frame(std::string_view function, std::string_view seq,
                                   std::string_view body) {
    if (seq.size() > kSeqFieldWidth) return Failure{FailureKind::kSeqTooLong, unfit_text(seq)};
    Result<std::string> plain = wire::trade::msg(function, seq, body);
    if (!plain.ok()) return std::move(plain).failure();
    RequestFrame f;
    f.plain = std::move(plain).value();
    // Shifting starts at the header length, so the header is sent as built.
    f.sent = text::shift_left(wire::kHeaderLength, f.plain);
    return f;
}

std::string subscription_body(std::string_view company, std::string_view actno) {
    std::string body;
    body.reserve(company.size() + actno.size() + 4);
    // For example, company "A" and actno "B" give "A\x01B\x01\x01*".
    body.append(company).append(1, '\x01').append(actno).append("\x01\x01*");
    return body;
}

}  // namespace korvex::trade
