#include "core/sign/crypto_library.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "core/sync/exit_gate.h"

namespace korvex::sign {

void prepare_crypto_library() noexcept {
    // The first call that asks for something not yet done starts the library (no options at
    // all return at once); the digests are what every signature loads anyway. A library that
    // cannot start registers no cleanup either, and every operation then fails as it would have.
    if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1) ERR_clear_error();
    sync::arm_exit_gate();
}

}  // namespace korvex::sign
