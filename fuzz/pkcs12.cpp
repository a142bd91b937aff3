// PKCS#12 reading: any bytes, opened with the test password or the empty one (the first input
// byte chooses; an empty password also opens files without integrity check, so their contents
// are reached), either fail or give a key with its certificate (never a certificate without a
// key); whatever certificates come out can be described.
#include <openssl/x509.h>

#include "core/sign/certificate.h"
#include "core/sign/pkcs12.h"
#include "fuzz_check.h"

namespace sign = korvex::sign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto p12 = sign::parse_pkcs12(input, data[0] & 1 ? "" : "s3cret-pass");
    if (!p12.ok()) return 0;
    const auto& c = p12.value();
    FUZZ_CHECK(c.key || !c.cert);
    if (c.cert) (void)sign::describe_certificate(c.cert.get());
    if (c.chain)
        for (int i = 0; i < sk_X509_num(c.chain.get()); ++i)
            (void)sign::describe_certificate(sk_X509_value(c.chain.get(), i));
    return 0;
}
