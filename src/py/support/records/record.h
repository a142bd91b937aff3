// The record-class builder. A record is an ordinary interpreter class (base `object`, instance
// attribute dictionary, `__annotations__`, `__doc__`) made from one field table, so every record
// of the package behaves alike and none is written out by hand.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "py/support/records/field_codes.h"

namespace korvex::py {

namespace nb = nanobind;

struct Field {
    std::string name;
    std::string type;                // declared type name, as written into __annotations__
    nb::object default_value{};      // none given: the field is required (Value kind)
    bool default_factory = false;    // default_value is called once per record (mutable defaults)
    const CodeSet* codes = nullptr;  // a coded field: the codes its help names
};

// A field as a table writes it: its name, declared type and, for a coded field, its codes.
struct FieldRow {
    const char* name;
    const char* type;
    const CodeSet* codes = nullptr;
};

enum class RecordKind {
    FromRow,  // __init__(self, data): exactly a dict; each field taken from it, KeyError if absent
    Value,    // __init__ by position or field name, defaults for omitted fields; repr, equality
    Plain,    // __init__(self): every field at its default; identity equality
};

struct RecordSpec {
    std::string name;
    std::string doc;
    std::vector<Field> fields;
    RecordKind kind = RecordKind::Value;
    bool shows_fields = false;  // FromRow and Plain records: a repr of the fields, as Value has
    // Value records the standard dataclass facility makes: also a data class to `dataclasses`
    // and to match statements (dataclass_fields.h).
    bool dataclass = false;
    // For a class that carries no text of its own: what it is, put before its constructor's help.
    std::string init_head{};
    // What the constructor's help says last (where a request record's fields are read).
    std::string init_tail{};
};

// The fields of an operation's result record: `ok`; `error`, the failure's text or the ordinary
// exception that ended the operation; then, unless `data` is empty, `data` of that type or None
// (a failure has none). `defaults`: the fields default to False, "" and None.
inline constexpr const char kResultError[] = "Union[str, Exception]";
std::vector<Field> result_fields(std::string_view data, bool defaults = false);
// The class text of a snapshot query's result of a `data` record.
std::string query_result_doc(std::string_view data);

// The help of a record class's constructor: how the kind makes it, then the codes of its coded
// fields (field_codes.h).
std::string record_init_doc(RecordKind kind, const std::vector<Field>& fields);

// The documentation a dataclass of required `fields` gets when it has none: "Name(a: int, b: str)".
std::string dataclass_doc(std::string_view name, const std::vector<Field>& fields);

// A built record class. Cheap to copy; its layout lives as long as the process.
class RecordClass {
  public:
    RecordClass() = default;
    nb::handle type() const { return type_; }
    nb::handle field_name(size_t index) const;
    size_t field_count() const;

  private:
    friend RecordClass make_record_class(nb::handle, RecordSpec);
    nb::handle type_;
    const struct RecordData* data_ = nullptr;
};

// What cls() makes: a new record with every field at its default. For a record class of the
// package whose constructor is the one it was made with (construct(), constructor_shortcut.h),
// made from the class's layout (kept under kLayoutEntry) without the call through the
// interpreter; anything else is called.
nb::object new_record(nb::handle cls);
inline constexpr const char* kLayoutEntry = "_record_layout";

// What the text form of a value record is made from: its class's field names (interned, in
// declaration order) and the texts around their values: pieces[i] before field i's ("Name(a=",
// ", b="), the last after them all (")"). None when `obj` is not a value record of the package or
// its class's __repr__ is not its own. Both live as long as the process.
struct RecordView {
    const std::vector<nb::object>* names;
    const std::vector<std::string>* pieces;  // names->size() + 1 texts
};
std::optional<RecordView> record_view(nb::handle obj);

// Builds the class, sets it as attribute `layout.name` of `scope` (a module or a class) and
// returns it. `__module__` and `__qualname__` follow the scope.
RecordClass make_record_class(nb::handle scope, RecordSpec layout);

// A `__repr__` for a class `name` of `scope` made without the builder, printing `fields` as a
// record's repr does: "Name(a=1, b='x')".
nb::object make_field_repr(nb::handle scope, const std::string& name,
                           const std::vector<std::string>& fields);

// A class that only declares annotated names, without values or constructor arguments.
nb::object make_annotation_class(nb::handle scope, const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& names,
                                 const char* doc = nullptr);

// A namespace class (never instantiated) holding the given class attributes in order.
nb::object make_namespace_class(nb::handle scope, const std::string& name, nb::dict attrs,
                                const char* doc = nullptr);

}  // namespace korvex::py
