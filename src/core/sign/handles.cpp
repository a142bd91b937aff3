/*
 * Copies out memory BIO contents and drains this thread's OpenSSL error queue into one text.
 */
#include "core/sign/handles.h"

#include <openssl/err.h>

namespace korvex::sign {

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string openssl_errors() {
    std::string out;
    char buf[256];
    // Loops until ERR_get_error returns 0; each message is cut to 255 characters.
    while (unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

}  // namespace korvex::sign
