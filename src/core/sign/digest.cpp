/*
 * Looks up digests in a fixed table that maps the application's upper-case names to OpenSSL fetch
 * names, then fetches the algorithm from the default library context.
 */
#include "core/sign/digest.h"

#include <string>

namespace korvex::sign {

namespace {

struct DigestName {
    std::string_view name;
    const char* openssl;  // null: needs parameters
};

// SHAKE128 and SHAKE256 are listed so they fail as kDigestParams rather than kNoDigest.
constexpr DigestName kDigests[] = {
    {"MD5", "MD5"},
    {"SHA1", "SHA1"},
    {"SHA224", "SHA224"},
    {"SHA256", "SHA256"},
    {"SHA384", "SHA384"},
    {"SHA512", "SHA512"},
    {"SHA512_224", "SHA512-224"},
    {"SHA512_256", "SHA512-256"},
    {"SHA3_224", "SHA3-224"},
    {"SHA3_256", "SHA3-256"},
    {"SHA3_384", "SHA3-384"},
    {"SHA3_512", "SHA3-512"},
    {"SM3", "SM3"},
    {"SHAKE128", nullptr},
    {"SHAKE256", nullptr},
};

}  // namespace

Result<MdPtr> find_digest(std::string_view upper_name) {
    for (const auto& d : kDigests) {
        if (d.name != upper_name) continue;
        if (!d.openssl)
            return Failure{FailureKind::kDigestParams,
                           std::string(d.name) + " needs a digest size"};
        MdPtr md(EVP_MD_fetch(nullptr, d.openssl, nullptr));
        if (md) return md;
        // A listed name that the fetch cannot provide clears the error queue and falls through to
        // kNoDigest.
        openssl_errors();
        break;
    }
    return Failure{FailureKind::kNoDigest, "no hash algorithm named " + std::string(upper_name)};
}

}  // namespace korvex::sign
