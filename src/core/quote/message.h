// Bodies of the domestic futures-quote channel after the 50-byte header. A reply frame carries
// one unit; a push carries packages after its first "|". A unit is a data code (two characters,
// four when it starts with "X") and a detail; a detail that is the end character alone closes a
// reply, any other detail holds "@"-separated fields. Everything here is a view into the body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure/result.h"

namespace korvex::quote {

constexpr char kHeadQuery = 0x24;
constexpr char kHeadReal = 0x23;
constexpr char kRegItem = 0x20;
constexpr char kUnregItem = 0x21;
constexpr std::string_view kEndChar = "\n";

// How one received frame was read: a reply, a push, a frame of another head (left alone) or
// one that failed as a whole. The readers add where the frame's parts are in their results.
struct FrameStatus {
    enum class Type { kOther, kReply, kPush, kFailed } type = Type::kOther;
    Result<void> read;  // kFailed: why the frame as a whole could not be read

    void fail(Failure why) {
        type = Type::kFailed;
        read = std::move(why);
    }
};

// The failure of a frame whose body is not UTF-8; the body goes with it, for the decoder's own
// account of where and why.
inline Failure not_utf8(std::string_view body) {
    return {FailureKind::kNotUtf8, std::string(body)};
}

struct Unit {
    std::string_view code;
    std::string_view detail;
    bool is_end() const { return detail == kEndChar; }
};

// Cuts code and detail by characters; kBadMessage for an empty unit. REQUIRES: `unit` is valid
// UTF-8.
Result<Unit> cut_unit(std::string_view unit);

// The detail split at every "@", empty fields included, into `out` (cleared first).
void split_fields(std::string_view detail, std::vector<std::string_view>& out);
// The same, as a record takes its fields: the end character that closes the last is left off.
void record_fields(std::string_view detail, std::vector<std::string_view>& out);

// The packages of a push body: every part after the first "|", into `out` (cleared first).
void split_packages(std::string_view body, std::vector<std::string_view>& out);

}  // namespace korvex::quote
