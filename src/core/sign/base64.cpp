/*
 * Encodes with OpenSSL's block encoder and decodes with a table-driven loop that skips unknown
 * characters and stops at the first complete padding.
 */
#include "core/sign/base64.h"

#include <openssl/evp.h>

#include <array>

namespace korvex::sign {

std::string base64_encode(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes and resize then drops; 4 bytes give 4*2+1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

namespace {

constexpr std::array<unsigned char, 256> make_table() {
    std::array<unsigned char, 256> t{};
    // 0xff marks every byte outside the alphabet, which the decoder skips.
    for (auto& v : t) v = 0xff;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

Result<std::string> base64_decode_lenient(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return Failure{FailureKind::kNotAscii,
                           "string argument should contain only ASCII characters"};
    std::string bin;
    bin.reserve(text.size() / 4 * 3 + 3);
    int quad = 0, pads = 0;
    unsigned left = 0;
    for (unsigned char c : text) {
        if (c == '=') {
            // "=" counts only after two data characters of a group: "ab" needs two "=" (2+2 = 4)
            // to end, "abc" one (3+1); an earlier "=" is ignored.
            if (quad >= 2 && quad + ++pads >= 4) return bin;  // padding complete: stop here
            continue;
        }
        unsigned v = kTable[c];
        if (v >= 64) continue;
        pads = 0;
        // Each character adds six bits; a byte is pushed once eight are held, and the low bits
        // left over wait in left.
        switch (quad) {
            case 0:
                left = v;
                quad = 1;
                break;
            case 1:
                bin.push_back(static_cast<char>((left << 2) | (v >> 4)));
                left = v & 0x0f;
                quad = 2;
                break;
            case 2:
                bin.push_back(static_cast<char>((left << 4) | (v >> 2)));
                left = v & 0x03;
                quad = 3;
                break;
            default:
                bin.push_back(static_cast<char>((left << 6) | v));
                left = 0;
                quad = 0;
                break;
        }
    }
    // A lone last character carries no whole byte; bin then holds 3 bytes per full group, so
    // "abcde" reports 3/3*4+1 = 5.
    if (quad == 1)
        return Failure{FailureKind::kBadBase64,
                       "Invalid base64-encoded string: number of data characters (" +
                           std::to_string(bin.size() / 3 * 4 + 1) +
                           ") cannot be 1 more than a multiple of 4"};
    // Two or three data characters without their padding.
    if (quad != 0) return Failure{FailureKind::kBadBase64, "Incorrect padding"};
    return bin;
}

}  // namespace korvex::sign
