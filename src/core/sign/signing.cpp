/*
 * Signs plaintext with the key and certificate of a PKCS#12 file, either as an RSA PKCS#1 v1.5
 * signature or as a PKCS#7 signedData, each returned in base64. prepare opens the container, read
 * fresh for the call or served by the process-wide store, then leases its key and resolves the
 * digest. Each signing function then checks what it needs and runs the crypto calls.
 */
#include "core/sign/signing.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <memory>

#include "core/sign/base64.h"
#include "core/sign/codes.h"
#include "core/sign/digest.h"
#include "core/sign/key_pool.h"
#include "core/sign/key_store.h"
#include "core/sign/pkcs12.h"
#include "core/sync/exit_gate.h"

namespace korvex::sign {

namespace {

// What a signature uses: the container's contents, the key lent to this signature, the digest.
struct Prepared {
    std::shared_ptr<const Pkcs12Contents> p12;
    // Declared after p12 so it is destroyed first. A borrowed key points into p12's container, and
    // a pooled copy goes back while the pool is still held.
    KeyLease key;
    MdPtr md;
};

// The container read for this call, whose key nothing else uses, or the store's, whose key
// is lent from its pool.
Result<Prepared> open_contents(const SignInput& in) {
    Prepared out;
    if (in.keys == KeySource::KeyStore) {
        auto kept = load_pkcs12_kept(in.path, in.password);
        if (!kept.ok()) return std::move(kept).failure();
        const SharedPkcs12& k = kept.value();
        // These aliasing pointers share ownership of the kept entry while pointing at its members.
        // The contents and the pool therefore outlive an eviction from the store until this
        // signature ends.
        out.p12 = std::shared_ptr<const Pkcs12Contents>(k, &k->contents);
        out.key = KeyLease::from_pool(std::shared_ptr<const KeyPool>(k, &k->keys));
        return out;
    }
    auto p12 = load_pkcs12(in.path, in.password);
    if (!p12.ok()) return std::move(p12).failure();
    out.p12 = std::make_shared<const Pkcs12Contents>(std::move(p12).value());
    // This container belongs to this call alone, so its key is used directly, with no copy.
    out.key = KeyLease::borrow(out.p12->key.get());
    return out;
}

// The steps both signatures share: file, password, container, digest.
Result<Prepared> prepare(const SignInput& in) {
    auto out = open_contents(in);
    if (!out.ok()) return out;
    // The digest is looked up only after the container has opened, so file and password failures
    // are reported first.
    auto md = find_digest(in.hash);
    if (!md.ok()) return std::move(md).failure();
    out.value().md = std::move(md).value();
    return out;
}

}  // namespace

// Each LF not preceded by CR gets one, and existing CRLFs stay as they are. Example: "a\nb\r\nc"
// gives "a\r\nb\r\nc". The reserve allows one added byte per 16 input bytes.
std::string canonical_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    char prev = 0;
    for (char c : text) {
        if (c == '\n' && prev != '\r') out.push_back('\r');
        out.push_back(c);
        prev = c;
    }
    return out;
}

Result<std::string> sign_pkcs1(const SignInput& in) {
    const sync::NativeWork work;  // never under the exit's cleanup (exit_gate.h)
    auto prep = prepare(in);
    if (!prep.ok()) return std::move(prep).failure();
    EVP_PKEY* key = prep.value().key.get();
    if (!key) return Failure{FailureKind::kNoKey, "the PKCS#12 file holds no private key"};
    // Checked after the key, so a container without a key fails with kNoKey even when the
    // plaintext failed too.
    if (!in.plaintext.ok()) return in.plaintext.failure();
    if (!EVP_PKEY_is_a(key, "RSA"))
        return Failure{FailureKind::kCrypto, "the private key is not an RSA key"};

    ERR_clear_error();
    MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
    size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(in.plaintext.value().data());
    // The first EVP_DigestSign call, with a null buffer, only reports the largest possible
    // signature size. The second writes into a buffer of that size and lowers size to the true
    // length.
    if (!ctx ||
        EVP_DigestSignInit_ex(ctx.get(), &pctx, EVP_MD_get0_name(prep.value().md.get()), nullptr,
                              nullptr, key, nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, data, in.plaintext.value().size()) != 1)
        return Failure{FailureKind::kCrypto, "cannot sign: " + openssl_errors()};
    std::string sig(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size, data,
                       in.plaintext.value().size()) != 1)
        return Failure{FailureKind::kCrypto, "cannot sign: " + openssl_errors()};
    sig.resize(size);
    return base64_encode(sig);
}

Result<std::string> sign_pkcs7(const SignInput& in, bool detached) {
    const sync::NativeWork work;  // never under the exit's cleanup (exit_gate.h)
    auto prep = prepare(in);
    if (!prep.ok()) return std::move(prep).failure();
    // Unlike in sign_pkcs1, the plaintext is checked before the key and the certificate.
    if (!in.plaintext.ok()) return in.plaintext.failure();
    const Pkcs12Contents& p12 = *prep.value().p12;
    EVP_PKEY* key = prep.value().key.get();
    if (!key) return Failure{FailureKind::kNoKey, "the PKCS#12 file holds no private key"};
    if (!p12.cert)
        return Failure{FailureKind::kNoCertificate, "the PKCS#12 file holds no certificate"};

    // The canonical form is made here and signed in binary mode, so no byte but the added
    // carriage returns changes.
    const std::string content = canonical_text(in.plaintext.value());
    // PARTIAL lets the signer be added before PKCS7_final runs. NOATTR leaves out signed
    // attributes, and DETACHED keeps the content out of the result.
    const int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL | (detached ? PKCS7_DETACHED : 0);
    ERR_clear_error();
    BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!data || !p7 ||
        !PKCS7_sign_add_signer(p7.get(), p12.cert.get(), key, prep.value().md.get(), flags) ||
        !PKCS7_final(p7.get(), data.get(), flags))
        return Failure{FailureKind::kCrypto, "cannot sign: " + openssl_errors()};
    // The first call, with a null pointer, gives the encoded length. The second writes into der
    // and moves out past the written bytes.
    int len = i2d_PKCS7(p7.get(), nullptr);
    if (len <= 0) return Failure{FailureKind::kCrypto, "cannot encode: " + openssl_errors()};
    std::string der(static_cast<size_t>(len), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_PKCS7(p7.get(), &out);
    return base64_encode(der);
}

}  // namespace korvex::sign
