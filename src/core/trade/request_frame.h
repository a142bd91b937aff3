// The numbered frames a trading client writes on the order channel: requests ("200", "210")
// and report subscriptions ("SU1"). A frame carries its sequence number in the header; on the
// wire its body is rotated one bit (text/shift.h), and the plain frame is what the log shows.
#pragma once

#include <string>
#include <string_view>

#include "core/failure/result.h"

namespace korvex::trade {

struct RequestFrame {
    std::string plain;  // header, body and end byte as built
    std::string sent;   // the same with the body transformed: the bytes written
};

// The frame of function `function` numbered `seq` (blank-padded to its 10-byte field) around
// `body`; kSeqTooLong for a number longer than that field, kFrameTooLong for a body past 65535
// bytes.
Result<RequestFrame> request_frame(std::string_view function, std::string_view seq,
                                   std::string_view body);

// The body of a report subscription ("SU1"): broker code, account number, an empty field
// and "*", separated by 0x01, with no separator after the last.
std::string subscription_body(std::string_view company, std::string_view actno);

}  // namespace korvex::trade
