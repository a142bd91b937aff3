// What SigmoraCore reads of its callers' objects for a certificate: the certificate of a PKCS#12
// file or of Base64 DER text, the record parse_cert answers with, and a CSR's subject. These run
// with the interpreter lock held and release it around the file's decryption.
#pragma once

#include <nanobind/nanobind.h>

#include <openssl/x509.h>

#include "core/failure/result.h"
#include "core/sign/certificate.h"

namespace korvex::py {

namespace nb = nanobind;

// The dictionary parse_cert answers with.
nb::dict certificate_record(const sign::CertificateFields& f);

// The PKCS#12 source: the container's own certificate, or nothing (its file or password does
// not open it).
sign::X509Ptr certificate_from_pkcs12(nb::handle file, nb::handle password);

// The Base64 source. Text that does not decode is raised; bytes that are no certificate give
// nothing.
sign::X509Ptr certificate_from_base64(nb::handle text);

// The subject's known entries as a name, in the dictionary's order. A value the X.509 layer
// refuses is raised; one holding a NUL comes back as the failure.
Result<void> subject_name(nb::handle subject, X509_NAME* name);

}  // namespace korvex::py
