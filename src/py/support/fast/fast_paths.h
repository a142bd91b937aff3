// The shortcuts past the interpreter: native code that stands for a Python call, lookup or store,
// taken only where that call would run the very code the shortcut stands for, and otherwise the
// ordinary call. All of them are here, in src/py/support/fast/, with what they rely on of the
// interpreter (interpreter_internals.h); tests/test_fast_paths.py holds each to Python's meaning.
//
// - Native entries (native_entry.h): a trading client's order_send of its protocol object, the
//   session socket's sendall and a logger's log, called natively where obj.<method> gives the
//   class's own method as made. Relies on: the class's attribute lookup and the object's
//   attribute dictionary asked at each call, the class's answer kept. Test:
//   test_a_replaced_method_on_the_order_path_is_called (on the instance, the class, a subclass).
// - The constructor shortcut (constructor_shortcut.h, stock_columns.h): cls(...) of a record
//   class of the package made as a new object filled natively, where cls is the class itself
//   with the __init__ and __new__ it was made with. Test:
//   test_a_replaced_record_class_is_called_with_the_received_fields (a factory or a subclass in
//   the module, an __init__ on the class) and test_the_order_book_makes_its_records_with_what_
//   the_module_names.
// - Field stores (field_setter.h): a record's fields set at once, by a function compiled for the
//   names (the interpreter's own code keeps where each store goes), and on 3.13 straight into a
//   new record's inline values at the slots where setattr() put them on the class's record
//   before, while neither the class nor a base holds a data descriptor under a field name.
//   Relies on: the layout of 3.13's inline values (interpreter_internals.h), the class's answers
//   kept. Tests: test_a_received_record_is_stored_as_setattr_stores_it (a __setattr__, a
//   property or a descriptor on the class, a subclass or a base, after the first records) and
//   test_a_new_orders_record_is_stored_as_setattr_stores_it.
// - Field reads (field_reader.h, kept_attrs.h): a record's or a client's attributes read from its
//   attribute dictionary, where its class looks attributes up the interpreter's own way with no
//   data descriptor under the name; a client's callbacks and state kept between reads while its
//   class and dictionary are unchanged. Relies on: the interpreter's lookup in a class, where
//   3.13 keeps an object's attributes. Tests: test_fields_are_read_as_getattr_reads_them (a
//   property, __getattr__, a descriptor, a slot) and test_a_class_made_where_an_ended_one_lay_is_
//   read_as_its_own.
// - Kept answers (kept_answer.h): what the paths above ask of a class or a dictionary, kept until
//   it changes. Relies on: the interpreter's change notices from 3.12, its version tags below.
//   Tests: the rows above that change a class, a module or an object after its first use.
//
// The build option KORVEX_FAST_PATHS=OFF leaves every shortcut out: each entry point answers "not
// taken" and each place makes the ordinary Python call, as a new interpreter is first brought up.
#pragma once

#ifndef KORVEX_FAST_PATHS
#define KORVEX_FAST_PATHS 1
#endif

namespace korvex::py {

inline constexpr bool kFastPaths = KORVEX_FAST_PATHS != 0;

}  // namespace korvex::py
