// Preloaded into a scenario's process. Once the interpreter has finalized, it ends a process
// that an interrupt ended by sending itself SIGINT: this writes "finalized" to standard output
// there and holds that signal for two seconds, so that the test can make the process's other
// threads run on after the interpreter has finalized, as they may anyway.
#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

extern "C" int kill(pid_t pid, int sig) {
    using Kill = int (*)(pid_t, int);
    static const Kill real = reinterpret_cast<Kill>(dlsym(RTLD_NEXT, "kill"));
    if (pid == getpid() && sig == SIGINT) {
        static const char kSaid[] = "finalized\n";
        if (write(STDOUT_FILENO, kSaid, sizeof kSaid - 1) < 0) return real(pid, sig);
        timespec held{2, 0};
        nanosleep(&held, nullptr);
    }
    return real(pid, sig);
}
