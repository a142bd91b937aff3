// Construction, start and close shared by the seven service clients. A client is an interpreter
// class whose state lives in instance attributes; what differs between clients (log file, the
// settings keys it reads, its heartbeat frame and accepted codes) is one ClientSpec row.
// Settings are read from the shared UserSettings in `_usersettings` when start() runs.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>
#include <vector>

namespace korvex::py {

namespace nb = nanobind;

enum class ClientFamily {
    Quote,    // TCP session, heartbeat QuoteSpec/TessalySpec.alive("API")
    Trade,    // TCP session, heartbeat ServiceSpec.alive(), limiter and report-query client
    Account,  // web service on the account server, connection test at start
};

enum class Initial { None, False, Zero, Thirty };

struct ClientSpec {
    const char* class_name;
    const char* doc;
    ClientFamily family;
    const char* log_file;     // file name in the "logs" folder
    const char* auth;         // entitlement setting
    const char* server_ip;    // setting holding the server address
    const char* server_port;  // setting holding the TCP port (TCP clients)
    const char* limit;        // per-minute request limit setting (trade and account clients)
    const char* frame_class;  // framing class of the heartbeat frame (TCP clients)
    std::vector<std::pair<const char*, const char*>> accepted;  // (framing class, code attribute)
    std::vector<std::pair<const char*, Initial>> attributes;    // set by the constructor, in order
};

// Defines the client class in `m` (a module whose namespace holds, through its star imports,
// BackgroundLogger, Linkwell and the framing classes, Limiter and HttpClient as it needs them).
// REQUIRES: `spec` lives as long as the process.
nb::object define_client(nb::module_ m, const ClientSpec& spec);

}  // namespace korvex::py
