// Certificate reading as parse_cert does it: Base64 text decoded leniently, or DER bytes as they
// are (the first input byte chooses), read as one certificate and described. A described
// certificate has a known version, a hexadecimal serial number and a lower-case hex signature.
#include <algorithm>
#include <string>

#include "core/sign/base64.h"
#include "core/sign/certificate.h"
#include "fuzz_check.h"

namespace sign = korvex::sign;

namespace {

bool hex(std::string_view s, bool lower) {
    return std::all_of(s.begin(), s.end(), [lower](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lower && c >= 'A' && c <= 'F');
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string der(input);
    if (data[0] & 1) {
        auto decoded = sign::base64_decode_lenient(input);
        if (!decoded.ok()) return 0;
        der = std::move(decoded).value();
    }
    auto cert = sign::parse_der_certificate(der);
    if (!cert.ok()) return 0;
    FUZZ_CHECK(cert.value() != nullptr);
    auto fields = sign::describe_certificate(cert.value().get());
    if (!fields.ok()) return 0;
    const auto& f = fields.value();
    FUZZ_CHECK(f.version == "v1" || f.version == "v2" || f.version == "v3");
    std::string_view serial = f.serial_hex;
    if (serial.starts_with('-')) serial.remove_prefix(1);
    FUZZ_CHECK(!serial.empty() && hex(serial, false));
    FUZZ_CHECK(hex(f.signature, true));
    return 0;
}
