/*
 * Finds the key-keeping signer once and caches its pointer. The first kept_signer() imports
 * sigmoracore, whose loading calls offer_kept_signer to place a capsule on korvex.core.sign, and
 * then reads that capsule back.
 */
#include "py/support/sign/kept_signer.h"
#include "py/support/interp/imported.h"

#include <nanobind/nanobind.h>

#include <atomic>

namespace korvex::py {

namespace nb = nanobind;

namespace {

// Acquire and release pair up, so any thread that sees the pointer also sees the signer's fields.
std::atomic<const KeptSigner*> g_signer{nullptr};  // the module lives as long as the process

}  // namespace

const KeptSigner& kept_signer() {
    if (const KeptSigner* s = g_signer.load(std::memory_order_acquire)) return *s;
    korvex::py::imported("korvex.sigmora.sigmoracore");  // offers its signer as it loads
    nb::object capsule = korvex::py::imported("korvex.core.sign").attr(kKeptSignerAttr);
    auto* s =
        static_cast<const KeptSigner*>(PyCapsule_GetPointer(capsule.ptr(), kKeptSignerCapsule));
    // A missing or misnamed capsule leaves Python's error set, and it is raised here. The cache
    // stays null, so a later call tries again.
    if (!s) throw nb::python_error();
    g_signer.store(s, std::memory_order_release);
    return *s;
}

void offer_kept_signer(const KeptSigner& signer) {
    nb::object capsule =
        nb::steal(PyCapsule_New(const_cast<KeptSigner*>(&signer), kKeptSignerCapsule, nullptr));
    if (!capsule.is_valid()) throw nb::python_error();
    korvex::py::imported("korvex.core.sign").attr(kKeptSignerAttr) = capsule;
}

const KeptSigner* kept_signer_if_taken() {
    return g_signer.load(std::memory_order_acquire);
}

}  // namespace korvex::py
