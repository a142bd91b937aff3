// The shortcuts past the interpreter: native code that stands for a Python call, lookup or store,
// taken only where that would run the very code the shortcut stands for, and otherwise the
// ordinary call. All of them are here, in src/py/support/fast/, with what they rely on of the
// interpreter's internals (interpreter_internals.h); the rows of tests/test_fast_paths.py (and
// of the tests named) hold each to Python's meaning under every interpreter.
//
// - Native entries (native_entry.h): a trading client's order_send of its protocol object, the
//   session socket's sendall and a logger's log, called natively where obj.<method> gives the
//   class's own method as made. Relies on: the class's lookup, its attribute dictionary asked
//   at each call. Test: test_a_replaced_method_on_the_order_path_is_called (replaced on the
//   instance, the class, in a subclass).
// - The constructor shortcut (constructor_shortcut.h, stock_columns.h): cls(...) of a record
//   class of the package made as a new object filled natively, where cls is that class itself
//   with the __init__ and __new__ it was made with. Tests:
//   test_a_replaced_record_class_is_called_with_the_received_fields (a factory or a subclass in
//   the module, an __init__ on the class), test_the_order_book_makes_its_records_with_what_the_
//   module_names. Not taken for the web client's replies and the signer's results, which are
//   made by calling what their module's name holds: a request or a signature costs many times
//   the call (test_a_replaced_result_class_of_the_outside_modules_is_called).
// - Field stores (field_setter.h): a record's fields set at once: setattr()'s own generic store
//   where the class keeps it; a function compiled for the names (the interpreter's code keeps
//   where each store goes), where no class value lies under them from 3.12; on 3.13 straight
//   into a new record's inline values, at the slots where setattr() put them on the class's
//   record before, while the class is unchanged and neither it nor a base holds a data
//   descriptor under a field name. A new record of many fields starts from a copy of its
//   defaults. Relies on: 3.13's layout of inline values. Tests:
//   test_a_received_record_is_stored_as_setattr_stores_it (a __setattr__, a descriptor or a
//   property on the class, in a subclass or on a base, after the first records, several records
//   after), test_a_new_orders_record_is_stored_as_setattr_stores_it.
// - Field reads (field_reader.h): a record's fields read from its attribute dictionary, in one
//   pass where they lie in order, where its class looks attributes up the interpreter's own way
//   with no data descriptor under the name. Relies on: the interpreter's lookup in a class.
//   Tests: test_fields_are_read_as_getattr_reads_them (a property, __getattr__, a descriptor, a
//   slot), test_a_class_made_where_an_ended_one_lay_is_read_as_its_own.
// - Kept answers (kept_answer.h): what the paths above ask of a class or a dictionary, kept
//   until it changes; so are a client's state and callbacks read at every frame (kept_attrs.h)
//   and a record class named in a module (module_class.h), and the record builder's layout of a
//   class (records/record.cpp). Relies on: the interpreter's change notices from 3.12, its
//   version tags below, where 3.13 keeps an object's attributes. Tests: the rows above that
//   change a class or a module after its first use, and
//   test_a_callback_changed_between_two_frames_takes_their_next_one (test_quote_clients.py).
//
// The build option KORVEX_FAST_PATHS=OFF leaves every one out: each entry point answers "not
// taken" and each place makes the ordinary Python call, as a new interpreter is first brought up.
#pragma once

#ifndef KORVEX_FAST_PATHS
#define KORVEX_FAST_PATHS 1
#endif

namespace korvex::py {

inline constexpr bool kFastPaths = KORVEX_FAST_PATHS != 0;

}  // namespace korvex::py
