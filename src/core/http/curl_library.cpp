#include "core/http/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#ifndef KORVEX_LIBCURL_SONAME
#define KORVEX_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace korvex::http {

namespace {

struct Opened {
    CurlLibrary api{};
    std::string error;  // empty when opened
};

template <class F>
bool find(void* handle, const char* name, F& out, std::string& error) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    if (!out && error.empty()) error = std::string("libcurl has no ") + name;
    return out != nullptr;
}

Opened open_library() {
    Opened o;
    void* handle = dlopen(KORVEX_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);  // never closed
    if (!handle) {
        const char* why = dlerror();
        o.error = std::string("cannot load ") + KORVEX_LIBCURL_SONAME + ": " + (why ? why : "");
        return o;
    }
    CurlLibrary& c = o.api;
    std::string& e = o.error;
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
    if (e.empty() && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        e = "libcurl cannot be initialised";
    return o;
}

}  // namespace

const CurlLibrary* curl_library(std::string* error) {
    static const Opened* opened = nullptr;  // kept for the life of the process
    static std::once_flag once;
    std::call_once(once, [] { opened = new Opened(open_library()); });
    if (!opened->error.empty()) {
        if (error) *error = opened->error;
        return nullptr;
    }
    return &opened->api;
}

}  // namespace korvex::http
