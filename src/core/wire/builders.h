// Builders of every frame the clients send, one group per channel family. Each reads the clock
// once and returns the whole frame; none keeps state, so any thread may call them. Text
// arguments are UTF-8. A builder whose body comes from its arguments fails for a body past
// 65535 bytes: with kFrameTooLong, or, where the caller names the request field to blame
// (`blamed`, too_long.h), with kFieldTooLong naming it and the body's length.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/failure/result.h"

namespace korvex::wire {

// Trade channel: header head(1) time(9) seq(10) function(3) systemcode(3) returnCode(7)
// encode(1) data(14) length(2). Connect and service frames leave here plain; the caller
// applies the body transform before sending.
namespace trade {
inline constexpr std::string_view kSystemCode = "API";
Result<std::string> connecting(std::string_view userid);  // seq "0", encode "1", body = userid
std::string alive();                                      // seq = time stamp + " ", encode "0"
Result<std::string> msg(std::string_view function, std::string_view seq, std::string_view body);
}  // namespace trade

// Futures-quote channel: header head(1) time(9) oldseq(9) newseq(9) userid(20) length(2).
namespace quote {
std::string connecting(std::string_view userid);
std::string alive(std::string_view userid);
// Fixed body: type padded to 2, kind to 1, product id to 20 characters; nothing cut.
Result<std::string> data(std::string_view userid, char head, std::string_view type,
                         std::string_view kind, std::string_view productid,
                         std::string_view blamed = {});
// Joined body: the given fields separated by 0x01, as they are.
Result<std::string> joined(std::string_view userid, char head,
                           std::initializer_list<std::string_view> fields,
                           std::string_view blamed = {});
// Service frame with the trade header layout, plain (encode "0"), head 0x11.
Result<std::string> msg(std::string_view systemcode, std::string_view function,
                        std::string_view body);
}  // namespace quote

// Stock-quote channel: header head(1) time(9) oldseq(9) newseq(9) userid(18) transcode(1)
// ordersrc(1) length(2); end byte 0xAA.
namespace stock {
constexpr char kEnd = static_cast<char>(0xAA);
constexpr char kHeadConnecting = static_cast<char>(0xA1);
constexpr char kHeadAlive = static_cast<char>(0xA3);
std::string connecting(std::string_view userid);
std::string alive(std::string_view userid);
// Body: the transaction code as given, two spaces, product id padded to 20 characters.
Result<std::string> data(std::string_view userid, char head, std::string_view transcode,
                         std::string_view product_id, std::string_view blamed = {});
}  // namespace stock

}  // namespace korvex::wire
