// The native entry of a session's socket (`Linkwell.socket`, made by korvex.core.linkwell): a
// trading client writes its numbered frames through it without a call through the interpreter,
// where the socket's sendall is its class's own (native_entry.h says when).
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

namespace korvex::py {

// The entry of a session's socket, standing for its sendall: writes one whole frame.
inline constexpr const char* kNativeSendall = "_native_sendall";
struct NativeSendall {
    // 0 once written, or -1 with the interpreter's error set.
    int (*send)(PyObject* socket, const char* data, std::size_t size) noexcept;
};

}  // namespace korvex::py
