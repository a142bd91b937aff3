// What a lifecycle step asked of a machine (client_life.h, facade_life.h, connection_life.h) comes
// to. A machine answers from its one table; nothing here does I/O or touches the interpreter.
#pragma once

#include <algorithm>
#include <cassert>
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
};

// What the caller of a step expects it to come to, where it takes it: any other outcome is a fault
// of the caller (a step out of order, or an outcome its own logic rules out). A debug build stops
// there; a release build goes on with the outcome as it came.
inline Outcome expect(Outcome got, [[maybe_unused]] std::initializer_list<Outcome> expected) {
    assert(std::find(expected.begin(), expected.end(), got) != expected.end() &&
           "a lifecycle step came to an outcome its caller rules out");
    return got;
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
