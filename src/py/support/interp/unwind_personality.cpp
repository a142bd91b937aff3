// The personality routine of every frame the package compiles, the binding library's included:
// each module is linked with --wrap=__gxx_personality_v0 (CMakeLists.txt), so the unwinder asks
// this routine about each of those frames that would run anything while it unwinds (a
// destructor, a catch, a noexcept boundary). Frames that run nothing are passed as they are.
//
// An interpreter before 3.14 ends a thread that takes its lock once it finalizes (an application
// stopped without a logout) with pthread_exit, a forced unwind, wherever the take happens: in the
// package's own code, or in interpreter code the package called (reading a field, making a
// record, a text conversion, a finalizer of the collector, a property of an application's
// subclass), where any step may let the lock go and take it again. Unwinding the package's
// frames would release Python objects without the lock, or abort at a noexcept frame or a
// catch-all (the binding library's dispatcher has one). So the first of them that the unwind
// reaches parks the thread for good, before anything of that frame runs, as the interpreter from
// 3.14 parks such a thread itself: nothing of the package is unwound, whatever the thread was
// doing, and the process ends as the interrupt or exit ends it. The thread holds no interpreter
// lock there (the interpreter let it go before ending the thread); what the frames hold stays
// held, and what a thread of the process may still touch lives for the process (no_destructor.h).
#include <unwind.h>

#include "py/support/interp/park.h"

extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception,
                                                _Unwind_Context* context);

[[gnu::visibility("hidden")]] _Unwind_Reason_Code __wrap___gxx_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
    _Unwind_Exception* exception, _Unwind_Context* context) {
    if (actions & _UA_FORCE_UNWIND) korvex::py::park_for_good();
    return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}

}  // extern "C"
