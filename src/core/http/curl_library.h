// libcurl, opened when the first request needs it rather than when the process loads: the
// library and the TLS, compression, name and directory libraries it pulls in cost more to load
// than everything else korvex loads, and a process that makes no web request never needs them.
// Opened once, by the name the library gives itself, and kept for the life of the process.
#pragma once

#include <curl/curl.h>

#include "core/failure/result.h"

namespace korvex::http {

struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_escape) easy_escape;
    decltype(&curl_free) free;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_cleanup) multi_cleanup;
};

// The library, opened and initialised (curl_global_init) at the first call; kLibrary, saying
// why, when it cannot be. Thread-safe.
Result<const CurlLibrary*> curl_library();

}  // namespace korvex::http
