#include "core/http/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "core/sync/exit_gate.h"

#ifndef KORVEX_LIBCURL_SONAME
#define KORVEX_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace korvex::http {

namespace {

// Finds the function `name`; the first one missing is remembered in `missing`.
template <class F>
void find(void* handle, const char* name, F& out, const char*& missing) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    if (!out && !missing) missing = name;
}

Result<CurlLibrary> open_library() {
    void* handle = dlopen(KORVEX_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);  // never closed
    if (!handle) {
        const char* why = dlerror();
        return Failure{FailureKind::kLibrary, std::string("cannot load ") + KORVEX_LIBCURL_SONAME +
                                                  ": " + (why ? why : "")};
    }
    CurlLibrary c{};
    const char* e = nullptr;
    find(handle, "curl_global_init", c.global_init, e);
    find(handle, "curl_easy_init", c.easy_init, e);
    find(handle, "curl_easy_setopt", c.easy_setopt, e);
    find(handle, "curl_easy_getinfo", c.easy_getinfo, e);
    find(handle, "curl_easy_cleanup", c.easy_cleanup, e);
    find(handle, "curl_easy_strerror", c.easy_strerror, e);
    find(handle, "curl_easy_escape", c.easy_escape, e);
    find(handle, "curl_free", c.free, e);
    find(handle, "curl_slist_append", c.slist_append, e);
    find(handle, "curl_slist_free_all", c.slist_free_all, e);
    find(handle, "curl_multi_init", c.multi_init, e);
    find(handle, "curl_multi_add_handle", c.multi_add_handle, e);
    find(handle, "curl_multi_remove_handle", c.multi_remove_handle, e);
    find(handle, "curl_multi_perform", c.multi_perform, e);
    find(handle, "curl_multi_poll", c.multi_poll, e);
    find(handle, "curl_multi_info_read", c.multi_info_read, e);
    find(handle, "curl_multi_cleanup", c.multi_cleanup, e);
    if (e) return Failure{FailureKind::kLibrary, std::string("libcurl has no ") + e};
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return Failure{FailureKind::kLibrary, "libcurl cannot be initialised"};
    // Its TLS library registered its cleanup as an exit handler as it started (unless it had
    // started before): the gate's handler, registered after it, shuts before it runs.
    sync::arm_exit_gate();
    return c;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
    // Reached with the interpreter lock held. The once-guard is safe there: what it runs (dlopen,
    // dlsym, curl_global_init) runs no interpreter code and never waits for that lock, so a
    // thread that waits on the guard while holding it cannot stop the one inside.
    static const Result<CurlLibrary>* opened = nullptr;  // kept for the life of the process
    static std::once_flag once;
    std::call_once(once, [] { opened = new Result<CurlLibrary>(open_library()); });
    if (!opened->ok()) return opened->failure();
    return &opened->value();
}

}  // namespace korvex::http
