// The texts of the failures the session finds itself. Applications see them in on_error, in the
// log and in the raised OSError; they are published spellings (the stray quote included): keep.
#pragma once

namespace korvex::net {

inline constexpr const char kConnectTimeoutText[] = "connect time out";
inline constexpr const char kExpiredText[] = "expired heartbeat'";
inline constexpr const char kPeerClosedText[] = "connection closed by peer";
inline constexpr const char kSendTimeoutText[] = "timed out";

}  // namespace korvex::net
