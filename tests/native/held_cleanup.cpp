// Preloaded into a scenario's process. Holds the crypto library's call named by HELD_CALL
// (PKCS7_sign_add_signer, in the middle of a PKCS#7 signature; EVP_DigestSignInit_ex, of a PKCS#1
// one; PKCS12_parse, a key load) until the process's exit has begun, and lets it go on only once
// the library's cleanup has run or 300 ms later, whichever comes first; the cleanup then waits
// (at most two seconds) for the calls it let go. So a signature or key load that the exit does not
// wait for runs into the cleaned-up library in every run, where it would otherwise do so only in a
// narrow window. held_calls() says how many calls are held, for the scenario to end once they are;
// release_held() lets every held call go on at once, and holds none from then on.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> held{0};
std::atomic<bool> exiting{false};
std::atomic<bool> cleaned{false};
std::atomic<bool> released{false};
std::once_flag registered;

// The library's own function: the library is loaded by then, but not where RTLD_NEXT looks
// (the module that links it was opened with RTLD_LOCAL).
template <class F>
F real(const char* name) {
    void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    return reinterpret_cast<F>(library ? dlsym(library, name) : nullptr);
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void pause_briefly() {
    timespec step{0, 1000000};
    nanosleep(&step, nullptr);
}

// Registered at the first held call, after every handler the crypto library and its users
// registered: it runs first.
void exit_begins() {
    exiting = true;
}

bool holds(const char* name) {
    const char* chosen = getenv("HELD_CALL");
    if (!chosen || strcmp(chosen, name) != 0) return false;
    std::call_once(registered, [] { atexit(exit_begins); });
    return true;
}

// Holds the calling thread as the header says; at most five seconds before the exit begins.
void hold() {
    ++held;
    const double since = now();
    while (!exiting && !released && now() - since < 5) pause_briefly();
    const double exit_began = now();
    while (!cleaned && !released && now() - exit_began < 0.3) pause_briefly();
}

template <class F, class... Args>
auto held_call(const char* name, Args... args) {
    static const F call = real<F>(name);
    if (released || !holds(name)) return call(args...);
    hold();
    auto result = call(args...);
    --held;
    return result;
}

}  // namespace

extern "C" {

int held_calls() {
    return held;
}

void release_held() {
    released = true;
}

PKCS7_SIGNER_INFO* PKCS7_sign_add_signer(PKCS7* p7, X509* signcert, EVP_PKEY* pkey,
                                         const EVP_MD* md, int flags) {
    return held_call<decltype(&PKCS7_sign_add_signer)>("PKCS7_sign_add_signer", p7, signcert, pkey,
                                                       md, flags);
}

int EVP_DigestSignInit_ex(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const char* mdname,
                          OSSL_LIB_CTX* libctx, const char* props, EVP_PKEY* pkey,
                          const OSSL_PARAM params[]) {
    return held_call<decltype(&EVP_DigestSignInit_ex)>("EVP_DigestSignInit_ex", ctx, pctx, mdname,
                                                       libctx, props, pkey, params);
}

int PKCS12_parse(PKCS12* p12, const char* pass, EVP_PKEY** pkey, X509** cert,
                 STACK_OF(X509) * *ca) {
    return held_call<decltype(&PKCS12_parse)>("PKCS12_parse", p12, pass, pkey, cert, ca);
}

void OPENSSL_cleanup(void) {
    static const auto call = real<decltype(&OPENSSL_cleanup)>("OPENSSL_cleanup");
    call();
    cleaned = true;
    const double since = now();
    while (held > 0 && now() - since < 2) pause_briefly();
}

}  // extern "C"
