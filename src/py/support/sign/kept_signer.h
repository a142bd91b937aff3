// The signer of `korvex.core.sign`, which keeps keys between signatures (core/sign/key_store.h),
// is built into `korvex.sigmora.sigmoracore` beside the rest of the crypto work: korvex.core.sign
// then loads without the crypto library, which only a signature needs. At its first signature
// it imports sigmoracore, whose loading puts the signer into korvex.core.sign's namespace as a
// capsule (sigmoracore's own namespace holds only what its interface names).
#pragma once

#include <string>

#include "core/failure/result.h"
#include "core/sign/signing.h"

namespace korvex::py {

struct KeptSigner {
    // sign_pkcs7(in, detached) with the key store. REQUIRES: in.keys == KeySource::KeyStore.
    // Any thread, without the interpreter lock.
    Result<std::string> (*sign_detached)(const sign::SignInput& in);
    // clear_key_store(). Any thread.
    void (*clear)();
};

// korvex.core.sign's attribute holding the capsule, and the capsule's name.
inline constexpr const char* kKeptSignerAttr = "_kept_signer";
inline constexpr const char* kKeptSignerCapsule = "korvex.sigmora.sigmoracore.KeptSigner";

// The signer, importing korvex.sigmora.sigmoracore at the first call. REQUIRES: the interpreter
// lock.
const KeptSigner& kept_signer();

// Puts `signer` into korvex.core.sign, for kept_signer(). For sigmoracore's loading.
void offer_kept_signer(const KeptSigner& signer);

// The signer when kept_signer() was called before in this module, else null: no key was kept
// for it then.
const KeptSigner* kept_signer_if_taken();

}  // namespace korvex::py
