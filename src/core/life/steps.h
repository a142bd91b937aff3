// What a lifecycle step asked of a machine (client_life.h, facade_life.h, connection_life.h,
// log_in_life.h) comes to, and the check of what its caller expects. A machine answers from its
// one table; nothing here does I/O or touches the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace korvex::life {

enum class Outcome : std::uint8_t {
    kGo,          // taken: the machine is in the row's next state
    kWait,        // another thread's start or close has the turn: wait for it, then ask again
    kNested,      // the turn this step waits for is the asking thread's own: never taken
    kBusy,        // a login is under way: refused at once
    kLoggingOut,  // a logout is closing the clients: refused at once
    kAlreadyIn,   // logged in already: the login runs only to refuse itself, the state stays
    kCut,         // a close or logout came first: the caller makes nothing more (or undoes it)
    kOutOfOrder,  // the step never follows this state (a fault of the caller)
    kStale,       // the step is of a connection the session has replaced: nothing changes
};
inline constexpr int kOutcomes = 9;

const char* name(Outcome outcome);

// The names of a machine, of its states and of its steps (in their order): what the check of a
// step's outcome says, and what the table test prints.
template <int States, int Steps>
struct Names {
    const char* machine;
    const char* states[States];
    const char* steps[Steps];
};

// What a step came to, with what it was: the machine, the state it was taken in and the step.
// It reads as its outcome.
struct [[nodiscard]] Taken {
    Outcome outcome;
    const char* machine;
    const char* state;
    const char* step;

    constexpr operator Outcome() const { return outcome; }
};

template <int States, int Steps, class State, class Step>
constexpr Taken taken(const Names<States, Steps>& names, State from, Step step, Outcome outcome) {
    return {outcome, names.machine, names.states[static_cast<int>(from)],
            names.steps[static_cast<int>(step)]};
}

// Stops the process with a message naming the machine, the state, the step, what it came to and
// what its caller expected: on stderr, and in a sanitizer build in its report too, with the stack.
[[noreturn]] void out_of_order(const Taken& taken, std::initializer_list<Outcome> expected);

// What the caller of a step expects it to come to, where it takes it: any other outcome is a fault
// of the caller (a step out of order, or an outcome its own logic rules out). A build with
// KORVEX_LIFE_CHECKS (Debug builds, the sanitizer build: CMakeLists.txt) stops there
// (out_of_order); any other build goes on with the outcome as it came.
inline Outcome expect(const Taken& taken,
                      [[maybe_unused]] std::initializer_list<Outcome> expected) {
#ifdef KORVEX_LIFE_CHECKS
    bool found = false;
    for (Outcome o : expected) found = found || o == taken.outcome;
    if (!found) out_of_order(taken, expected);
#endif
    return taken.outcome;
}

// One row of a machine's table: the step taken from a state, what it comes to, and where kGo
// leads.
template <class State, class Step>
struct Row {
    State from;
    Step step;
    Outcome outcome;
    State to;
};

// The row of `table` for (from, step), or null when the step never follows that state.
template <class State, class Step, std::size_t N>
const Row<State, Step>* find_row(const Row<State, Step> (&table)[N], State from, Step step) {
    for (const Row<State, Step>& row : table)
        if (row.from == from && row.step == step) return &row;
    return nullptr;
}

}  // namespace korvex::life
