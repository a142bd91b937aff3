// What a lifecycle step asked of a machine (client_life.h, facade_life.h) comes to. A machine
// answers from its one table; nothing here does I/O or touches the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::life {

enum class Outcome : std::uint8_t {
    kGo,          // taken: the machine is in the row's next state
    kWait,        // another thread's start or close has the turn: wait for it, then ask again
    kNested,      // the turn this step waits for is the asking thread's own: never taken
    kBusy,        // a login is under way: refused at once
    kLoggingOut,  // a logout is closing the clients: refused at once
    kAlreadyIn,   // logged in already: the login runs only to refuse itself, the state stays
    kCut,         // a close or logout came meanwhile: the caller undoes what it made
    kOutOfOrder,  // the step never follows this state (a fault of the caller)
};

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
