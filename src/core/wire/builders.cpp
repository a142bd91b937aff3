/*
 * Assembles the frames declared in builders.h. A layout helper writes header bytes 0-47. Then
 * `finish` appends the two length bytes, the body and the end byte, or `bodyless` appends a zero
 * length and the end byte. `finish` is the only place a body length is checked: a body past
 * kMaxBody returns a Failure instead of a frame, blamed on the named field when the caller gives
 * one. Trade frames and quote service frames share `trade_head`, while the futures-quote and
 * stock-quote channels each have their own head that carries the user id.
 */
#include "core/wire/builders.h"

#include "core/wire/frame.h"
#include "core/wire/too_long.h"

namespace korvex::wire {

namespace {

// Header bytes 0-47 of the trade layout.
std::string trade_head(char head, const std::string& time, std::string_view seq,
                       std::string_view function, std::string_view systemcode, char encode) {
    // The widths add up to 48 only when `time` is 9 bytes, as time_stamp gives. `time` is appended
    // as given, while every other field is forced to its width.
    std::string h;
    h.reserve(kHeaderLength);
    h += head;
    h += time;
    // `fit` cuts `seq` to exactly 10 bytes or zero-fills it. The function and system codes are
    // space-padded to 3 characters first, then fitted to 3 bytes.
    h += fit(seq, 10);
    h += fit(pad_chars(function, 3), 3);
    h += fit(pad_chars(systemcode, 3), 3);
    // In every outgoing frame, returnCode (7 bytes) is zeros and data (14 bytes) is blank.
    h += "0000000";
    h += encode;
    h.append(14, ' ');
    return h;
}

// With no field named, the failure is kFrameTooLong and its text does not carry the body's length.
[[gnu::cold, gnu::noinline]] Failure too_long(std::size_t body, std::string_view blamed) {
    if (!blamed.empty()) return field_too_long(blamed, body);
    return {FailureKind::kFrameTooLong, "body longer than 65535 bytes"};
}

// The frame of `header` (bytes 0-47), `body` and `end`; a body too long is blamed on `blamed`,
// when named.
Result<std::string> finish(std::string header, std::string_view body, char end,
                           std::string_view blamed = {}) {
    // The check comes before anything is appended, because length_field requires n <= kMaxBody.
    // For example, a 70000-byte body returns the Failure and no frame.
    if (body.size() > kMaxBody) return too_long(body.size(), blamed);
    header += length_field(body.size());
    header += body;
    header += end;
    return header;
}

// A frame without a body, which always fits.
std::string bodyless(std::string header, char end) {
    // Two zero bytes are the length field of an empty body, in either byte order.
    header.append(2, '\0');
    header += end;
    return header;
}

// Header bytes 0-47 of the futures-quote layout.
std::string quote_head(char head, std::string_view userid) {
    std::string h;
    h.reserve(kHeaderLength);
    h += head;
    h += time_stamp();
    h.append(18, ' ');
    h += fit(pad_chars(userid, 20), 20);
    return h;
}

// Header bytes 0-47 of the stock-quote layout.
std::string stock_head(char head, std::string_view userid) {
    std::string h;
    h.reserve(kHeaderLength);
    h += head;
    h += time_stamp();
    h.append(18, ' ');
    h += fit(pad_chars(userid, 18), 18);
    h += "  ";
    return h;
}

}  // namespace

namespace trade {

// The seq is "0" plus nine spaces, already 10 bytes. The body is the user id itself, so a user id
// past kMaxBody fails with kFrameTooLong.
Result<std::string> connecting(std::string_view userid) {
    return finish(trade_head(kHeadConnecting, time_stamp(), "0         ", "", kSystemCode, '1'),
                  userid, kEnd);
}

std::string alive() {
    // The clock is read once and the reading is used twice: as the time stamp and, with a trailing
    // space, as the 10-byte seq. Both fields therefore show the same instant.
    const std::string time = time_stamp();
    return bodyless(trade_head(kHeadAlive, time, time + " ", "", kSystemCode, '0'), kEnd);
}

Result<std::string> msg(std::string_view function, std::string_view seq, std::string_view body) {
    // Here a short seq is padded with spaces, where trade_head's `fit` would fill with zero bytes;
    // a seq longer than 10 bytes is still cut by `fit`. For example, "A0001" becomes "A0001"
    // followed by five spaces.
    std::string padded(seq);
    if (padded.size() < 10) padded.append(10 - padded.size(), ' ');
    return finish(trade_head(kHeadVipMsg, time_stamp(), padded, function, kSystemCode, '1'), body,
                  kEnd);
}

}  // namespace trade

namespace quote {

std::string connecting(std::string_view userid) {
    return bodyless(quote_head(kHeadConnecting, userid), kEnd);
}

std::string alive(std::string_view userid) {
    return bodyless(quote_head(kHeadAlive, userid), kEnd);
}

Result<std::string> data(std::string_view userid, char head, std::string_view type,
                         std::string_view kind, std::string_view productid,
                         std::string_view blamed) {
    std::string header = quote_head(head, userid);
    // Each part is padded but never cut, so a long product id makes the body longer; only `finish`
    // bounds it.
    const std::string body = pad_chars(type, 2) + pad_chars(kind, 1) + pad_chars(productid, 20);
    return finish(std::move(header), body, kEnd, blamed);
}

Result<std::string> joined(std::string_view userid, char head,
                           std::initializer_list<std::string_view> fields,
                           std::string_view blamed) {
    std::string header = quote_head(head, userid);
    std::string body;
    // No separator comes before the first field or after the last. {"a","b"} gives "a\x01b", and
    // an empty list gives an empty body.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it != fields.begin()) body += '\x01';
        body += *it;
    }
    return finish(std::move(header), body, kEnd, blamed);
}

Result<std::string> msg(std::string_view systemcode, std::string_view function,
                        std::string_view body) {
    const std::string time = time_stamp();
    // As in trade::alive, one clock read feeds both the time stamp and the seq, but here the
    // caller's system code goes in.
    return finish(trade_head(kHeadMsg, time, time + " ", function, systemcode, '0'), body, kEnd);
}

}  // namespace quote

namespace stock {

std::string connecting(std::string_view userid) {
    return bodyless(stock_head(kHeadConnecting, userid), kEnd);
}

std::string alive(std::string_view userid) {
    return bodyless(stock_head(kHeadAlive, userid), kEnd);
}

Result<std::string> data(std::string_view userid, char head, std::string_view transcode,
                         std::string_view product_id, std::string_view blamed) {
    std::string header = stock_head(head, userid);
    // The transaction code goes in unpadded, so its length moves where the product id starts in
    // the body.
    std::string body(transcode);
    body += "  ";
    body += pad_chars(product_id, 20);
    return finish(std::move(header), body, kEnd, blamed);
}

}  // namespace stock

}  // namespace korvex::wire
