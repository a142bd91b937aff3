// Owners of OpenSSL handles: each handle type is held by a std::unique_ptr with a deleter
// struct, so no path frees by hand and every early return releases what it took.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace korvex::sign {

struct BioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdFree {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
struct X509NameFree {
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
struct X509ReqFree {
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct BignumFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct OpensslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
struct Asn1TypeFree {
    void operator()(ASN1_TYPE* p) const { ASN1_TYPE_free(p); }
};

using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using X509NamePtr = std::unique_ptr<X509_NAME, X509NameFree>;
using X509ReqPtr = std::unique_ptr<X509_REQ, X509ReqFree>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumFree>;
using OpensslString = std::unique_ptr<char, OpensslFree>;
using OpensslBytes = std::unique_ptr<unsigned char, OpensslFree>;
using Asn1TypePtr = std::unique_ptr<ASN1_TYPE, Asn1TypeFree>;

// The contents written into a memory BIO so far.
std::string bio_text(BIO* bio);

// The OpenSSL error queue of this thread as one line (emptied by the call).
std::string openssl_errors();

}  // namespace korvex::sign
