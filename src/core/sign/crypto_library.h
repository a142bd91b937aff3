// The crypto library's start in a module that signs with it.
#pragma once

namespace korvex::sign {

// Initialises the crypto library, which registers its cleanup as an exit handler at its first
// initialisation (here, or earlier where the interpreter's own modules initialised it first),
// then arms this module's exit gate (core/sync/exit_gate.h): the gate's handler, registered
// after the cleanup, shuts before it runs. A later initialisation by anyone registers nothing.
void prepare_crypto_library() noexcept;

}  // namespace korvex::sign
