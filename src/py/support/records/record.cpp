/*
 * Makes record classes at run time. make_record_class turns a RecordSpec into a RecordData kept
 * for the process, stores a capsule pointing at it in the class namespace under kLayoutEntry, and
 * builds the class with type(). Depending on the kind, it adds an __init__ and, where needed,
 * __repr__, __eq__ and class-level defaults. The C functions behind those methods find the
 * RecordData through the capsule they were bound to. record_view and new_record find the layout
 * again from an object's type, through layout_of, which caches its answer per class. FromRow
 * records take one dict, Value records take their fields as arguments, and Plain records take no
 * arguments and start at their defaults.
 */
#include "py/support/records/record.h"

#include <algorithm>

#include "py/support/fast/constructor_shortcut.h"
#include "py/support/fast/field_reader.h"
#include "py/support/fast/field_setter.h"
#include "py/support/fast/kept_answer.h"
#include "py/support/interp/annotation_names.h"
#include "py/support/interp/args.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/signature.h"
#include "py/support/records/dataclass_fields.h"

namespace korvex::py {

// One per record class and never freed. The capsule in the class namespace points at it, and
// layout.fields, names, params and all but the last of pieces run in field order.
struct RecordData {
    RecordSpec layout;
    const ConstructorShortcut* constructor = nullptr;  // cls() as made
    PyObject* repr = nullptr;                          // its own __repr__ (value records)
    // True for Plain records, and for Value records whose every field has a default; new_record
    // takes its shortcut only then.
    bool all_defaults = false;                         // cls() gives every field its default
    std::string qualname;
    std::string init_qualname;      // qualname + ".__init__", as argument errors name it
    std::vector<nb::object> names;  // interned field names
    // The text form's text before each field's value ("Name(a=", ", b="), then after the last
    // (")"): record_view's pieces.
    std::vector<std::string> pieces;
    std::vector<Param> params;  // constructor signature of Value records
    // Every field at its default, copied as the attribute dictionary of a new record of many
    // fields (made at first use; none while a field's default is made per record).
    mutable PyObject* defaults = nullptr;
    mutable std::optional<FieldSetter> setter;  // the fields of other records, made at first use
};

namespace {

// The name must match the one used in PyCapsule_New; a capsule of another name gives null with an
// error set.
RecordData* data_of(PyObject* capsule) {
    return static_cast<RecordData*>(PyCapsule_GetPointer(capsule, "korvex.record"));
}

// Trace for qualname "Rec" with fields a and b: the pieces are "Rec(a=", ", b=", ")". With no
// fields there is a single piece, "Rec()". There is always one more piece than there are fields.
void set_pieces(RecordData& d) {
    std::string piece = d.qualname + "(";
    for (std::size_t i = 0; i < d.layout.fields.size(); ++i) {
        if (i) piece = ", ";
        d.pieces.push_back(piece + d.layout.fields[i].name + "=");
    }
    d.pieces.push_back(d.layout.fields.empty() ? piece + ")" : ")");
}

// A field without a default gets None. A factory default is called each time, so each caller gets
// a fresh object.
nb::object default_of(const Field& f) {
    if (!f.default_value.is_valid()) return nb::none();
    return f.default_factory ? f.default_value() : f.default_value;
}

// Goes through the type's setattr, so a record is filled exactly as Python code assigning the
// attribute would fill it.
void set_field(PyObject* self, const RecordData& d, size_t i, PyObject* value) {
    if (PyObject_SetAttr(self, d.names[i].ptr(), value) != 0) throw nb::python_error();
}

// args holds the instance first; the kind decides which arguments are bound after it.
PyObject* record_init(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    const RecordData& d = *data_of(capsule);
    try {
        PyObject* self = PyTuple_GET_ITEM(args, 0);
        switch (d.layout.kind) {
            case RecordKind::FromRow: {
                auto bound = bind_arguments(d.init_qualname, {{"data", {}}}, args, kwargs, 1);
                nb::handle row = bound[0];
                // Anything but an exact dict is refused before any field is read.
                require_exact_dict(row, "data");
                for (size_t i = 0; i < d.names.size(); ++i) {
                    // A missing key gives null with no error set, which becomes a KeyError naming
                    // the field. Keys that are not fields are never looked at.
                    PyObject* v = PyDict_GetItemWithError(row.ptr(), d.names[i].ptr());
                    if (!v) {
                        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, d.names[i].ptr());
                        throw nb::python_error();
                    }
                    set_field(self, d, i, v);
                }
                break;
            }
            case RecordKind::Value: {
                // params hold each field's default_value, so the values come back in field order,
                // one per field.
                auto bound = bind_arguments(d.init_qualname, d.params, args, kwargs, 1);
                for (size_t i = 0; i < bound.size(); ++i) {
                    const Field& f = d.layout.fields[i];
                    nb::object v = bound[i];
                    // For a factory field, params hold the factory itself, so an argument left out
                    // comes back as the factory. The identity test then calls it for a fresh
                    // value; an argument that is the factory object itself is treated the same
                    // way.
                    if (f.default_factory && v.is(f.default_value)) v = f.default_value();
                    set_field(self, d, i, v.ptr());
                }
                break;
            }
            case RecordKind::Plain: {
                // An empty parameter list, so any argument beyond the instance is refused.
                bind_arguments(d.init_qualname, {}, args, kwargs, 1);
                for (size_t i = 0; i < d.names.size(); ++i)
                    set_field(self, d, i, default_of(d.layout.fields[i]).ptr());
                break;
            }
        }
    } catch (...) {
        // Any C++ or Python exception becomes the interpreter's error, and null tells the caller
        // it was raised.
        set_error_from_exception();
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* record_repr(PyObject* capsule, PyObject* args) {
    const RecordData& d = *data_of(capsule);
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    // A positive value means this object's repr is already running on this thread (a record that
    // holds itself), which prints "..."; a negative value is an error.
    int rec = Py_ReprEnter(self);
    if (rec != 0) return rec > 0 ? PyUnicode_FromString("...") : nullptr;
    try {
        std::string out = d.qualname + "(";
        for (size_t i = 0; i < d.names.size(); ++i) {
            // Fields are read with getattr, so a value set on the instance or a property of a
            // subclass is what gets shown.
            nb::object v = nb::steal(PyObject_GetAttr(self, d.names[i].ptr()));
            if (!v.is_valid()) throw nb::python_error();
            nb::object r = nb::steal(PyObject_Repr(v.ptr()));
            if (!r.is_valid()) throw nb::python_error();
            if (i) out += ", ";
            out += d.layout.fields[i].name + "=" + std::string(utf8(r));
        }
        out += ")";
        // Leaves the recursion guard on both the success and the error path, before returning.
        Py_ReprLeave(self);
        return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    } catch (...) {
        Py_ReprLeave(self);
        set_error_from_exception();
        return nullptr;
    }
}

PyObject* record_eq(PyObject* capsule, PyObject* args) {
    const RecordData& d = *data_of(capsule);
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    PyObject* other = PyTuple_GET_ITEM(args, 1);
    // Only exactly the same type compares by fields; a subclass or another type gives
    // NotImplemented, so Python tries the reflected method and then falls back to identity.
    if (Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    for (size_t i = 0; i < d.names.size(); ++i) {
        nb::object a = nb::steal(PyObject_GetAttr(self, d.names[i].ptr()));
        nb::object b = nb::steal(PyObject_GetAttr(other, d.names[i].ptr()));
        // A failed getattr returns null with its error set.
        if (!a.is_valid() || !b.is_valid()) return nullptr;
        int same = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
        if (same < 0) return nullptr;
        if (!same) Py_RETURN_FALSE;
    }
    Py_RETURN_TRUE;
}

// record_init takes three arguments while PyCFunction takes two, hence the cast through a plain
// function pointer; METH_KEYWORDS makes the interpreter call it with keywords.
PyMethodDef init_def = {"__init__",
                        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(record_init)),
                        METH_VARARGS | METH_KEYWORDS, nullptr};
// Called through PyInstanceMethod, so args holds the instance, and for __eq__ the other operand
// after it.
PyMethodDef repr_def = {"__repr__", record_repr, METH_VARARGS, nullptr};
PyMethodDef eq_def = {"__eq__", record_eq, METH_VARARGS, nullptr};

// The capsule becomes the function's self, which is how each C function reaches its class's
// RecordData.
nb::object function(PyMethodDef* def, PyObject* capsule, nb::handle module_name) {
    nb::object fn = nb::steal(PyCFunction_NewEx(def, capsule, module_name.ptr()));
    if (!fn.is_valid()) throw nb::python_error();
    return fn;
}

// A function of the record bound as a method: PyInstanceMethod passes the instance first.
nb::object method(PyMethodDef* def, PyObject* capsule, nb::handle module_name) {
    // PyInstanceMethod makes the function bind like a method defined in Python, so the instance
    // arrives in args.
    nb::object fn = function(def, capsule, module_name);
    nb::object m = nb::steal(PyInstanceMethod_New(fn.ptr()));
    if (!m.is_valid()) throw nb::python_error();
    return m;
}

// The constructor's parameters as a def writes them, field types as annotations.
std::string init_signature(const RecordData& d) {
    // FromRow and Plain have fixed signatures; only Value records list their fields.
    switch (d.layout.kind) {
        case RecordKind::FromRow:
            return "(self, data: dict)";
        case RecordKind::Plain:
            return "(self)";
        case RecordKind::Value:
            break;
    }
    std::vector<Param> shown;
    // A field with a factory is shown with a value made by calling the factory once here.
    for (const Field& f : d.layout.fields)
        shown.push_back(
            {f.name, f.type, f.default_value.is_valid() ? default_of(f) : nb::object()});
    return signature_text(shown, true);
}

// __module__ and __qualname__ of a class made inside `scope` (a module or a class).
std::pair<nb::object, std::string> place_in(nb::handle scope, const std::string& name) {
    // A module scope gives (module name, name). A class scope gives its module and a dotted
    // qualname: class Quote in module m with name Header gives ("m", "Quote.Header").
    if (PyModule_Check(scope.ptr())) return {scope.attr("__name__"), name};
    return {scope.attr("__module__"), std::string(utf8(scope.attr("__qualname__"))) + "." + name};
}

nb::object new_class(nb::handle scope, const std::string& name, nb::dict ns) {
    auto [module_name, qualname] = place_in(scope, name);
    // typing.get_type_hints looks a class's annotation texts up in its module. (The texts of a
    // nested class use no name the module lacks.)
    if (PyModule_Check(scope.ptr()) && ns.contains("__annotations__"))
        hold_annotation_names(nb::borrow<nb::module_>(scope), ns["__annotations__"]);
    ns["__module__"] = module_name;
    ns["__qualname__"] = nb::str(qualname.c_str());
    // type(name, (), ns): a new class whose only base is object, with the namespace as given.
    nb::object cls = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type))(nb::str(name.c_str()),
                                                                           nb::make_tuple(), ns);
    // Bound in the scope under its name, so the qualname set above leads back to it.
    nb::setattr(scope, name.c_str(), cls);
    return cls;
}

}  // namespace

// Trace: data "Tick" gives ok, error and "data: Optional[Tick]"; an empty data gives only ok and
// error. Defaults (False, "", None) are attached only when `defaults` is set.
std::vector<Field> result_fields(std::string_view data, bool defaults) {
    auto field = [defaults](std::string name, std::string type, nb::object value) {
        return Field{std::move(name), std::move(type), defaults ? value : nb::object()};
    };
    std::vector<Field> fields = {field("ok", "bool", nb::bool_(false)),
                                 field("error", kResultError, nb::str(""))};
    if (!data.empty())
        fields.push_back(field("data", "Optional[" + std::string(data) + "]", nb::none()));
    return fields;
}

std::string query_result_doc(std::string_view data) {
    return "The result of a snapshot query: ok, error (the refusal's or failure's text, or the "
           "exception that ended the query) and data, the " +
           std::string(data) + " answered (None on a failure).";
}

// The number of fields with a default picks the sentence: none, all or some. No fields at all
// matches the first test and reads "every field is required".
std::string record_init_doc(RecordKind kind, const std::vector<Field>& fields) {
    std::string doc;
    switch (kind) {
        case RecordKind::FromRow:
            doc =
                "Makes the record from one row, `data`: exactly a dict (TypeError otherwise) "
                "holding a key for every field (KeyError names the first missing one). Each "
                "field takes the row's value as it is, unconverted; further keys are ignored.";
            break;
        case RecordKind::Value: {
            const auto given = std::count_if(fields.begin(), fields.end(), [](const Field& f) {
                return f.default_value.is_valid();
            });
            doc =
                "Makes the record from its field values, by position or by name, stored as "
                "given";
            if (given == 0)
                doc += ": every field is required.";
            else if (given == static_cast<std::ptrdiff_t>(fields.size()))
                doc += "; a field left out takes its default.";
            else
                doc +=
                    "; a field left out takes its default, and one without a default is "
                    "required.";
            break;
        }
        case RecordKind::Plain:
            doc =
                "Makes the record with every field at its default, taking no arguments; its "
                "fields are then set one by one.";
            break;
    }
    // Only fields with a code set are handed to with_codes, which appends their tables.
    std::vector<CodedField> coded;
    for (const Field& f : fields)
        if (f.codes) coded.push_back({f.name, f.codes});
    return with_codes(doc, coded);
}

// Gives "Name(a: int, b: str)", and "Name()" for no fields; the comma test compares addresses, so
// it does not depend on the field names.
std::string dataclass_doc(std::string_view name, const std::vector<Field>& fields) {
    std::string doc = std::string(name) + "(";
    for (const Field& f : fields) {
        if (&f != &fields.front()) doc += ", ";
        doc += f.name + ": " + f.type;
    }
    return doc + ")";
}

// The order matters: names are interned and pieces set before the capsule is made, and the class
// is made only after its namespace is complete, so that prepare_constructor sees the final class.
RecordClass make_record_class(nb::handle scope, RecordSpec layout) {
    auto* d = new RecordData{};  // lives as long as the process
    d->layout = std::move(layout);
    d->qualname = place_in(scope, d->layout.name).second;
    d->init_qualname = d->qualname + ".__init__";
    nb::dict annotations;
    for (const Field& f : d->layout.fields) {
        // Interned so that attribute and dict lookups by these names can match by identity.
        PyObject* name = PyUnicode_InternFromString(f.name.c_str());
        d->names.push_back(nb::steal(name));
        annotations[d->names.back()] = nb::str(f.type.c_str());
        // For a factory field this keeps the factory itself, which record_init recognises by
        // identity.
        d->params.push_back({f.name, f.type, f.default_value});
    }
    set_pieces(*d);
    // No destructor is given, so the RecordData lives as long as the process.
    nb::object capsule = nb::steal(PyCapsule_New(d, "korvex.record", nullptr));
    auto [module_name, qualname] = place_in(scope, d->layout.name);

    nb::dict ns;
    if (!d->layout.doc.empty()) ns["__doc__"] = nb::str(d->layout.doc.c_str());
    ns["__annotations__"] = annotations;
    std::string init_doc = record_init_doc(d->layout.kind, d->layout.fields);
    // The spec's head and tail go around the generated text, each separated by a blank line.
    if (!d->layout.init_head.empty()) init_doc = d->layout.init_head + "\n\n" + init_doc;
    if (!d->layout.init_tail.empty()) init_doc += "\n\n" + d->layout.init_tail;
    ns["__init__"] =
        signed_callable(function(&init_def, capsule.ptr(), module_name), true, module_name,
                        qualname + ".__init__", init_signature(*d), nb::str(init_doc.c_str()));
    // FromRow is never all-defaults, since it always needs its row.
    d->all_defaults = d->layout.kind == RecordKind::Plain ||
                      (d->layout.kind == RecordKind::Value &&
                       std::all_of(d->layout.fields.begin(), d->layout.fields.end(),
                                   [](const Field& f) { return f.default_value.is_valid(); }));
    ns[kLayoutEntry] = capsule;
    // Value records always get __repr__; the other kinds only when the spec sets shows_fields.
    if (d->layout.kind == RecordKind::Value || d->layout.shows_fields) {
        ns["__repr__"] = method(&repr_def, capsule.ptr(), module_name);
        // A strong reference is kept so layout_of can later check, by identity, that the class's
        // __repr__ is still this one.
        d->repr = nb::object(ns["__repr__"]).release().ptr();  // kept with the class
    }
    if (d->layout.kind == RecordKind::Value) {
        ns["__eq__"] = method(&eq_def, capsule.ptr(), module_name);
        // Setting __hash__ to None makes instances unhashable, since their equality depends on
        // field values.
        ns["__hash__"] = nb::none();
        // Plain defaults also become class attributes; a factory is not, since the callable is not
        // the field's value.
        for (const Field& f : d->layout.fields)
            if (f.default_value.is_valid() && !f.default_factory)
                ns[f.name.c_str()] = f.default_value;
        // Only Value records can become data classes.
        if (d->layout.dataclass)
            add_dataclass_names(ns, d->layout.name, qualname, d->layout.fields, d->names);
    }
    nb::object cls = new_class(scope, d->layout.name, ns);
    // The constructor shortcut is prepared from the finished class; new_record uses it only when
    // all_defaults holds.
    d->constructor = prepare_constructor(cls);
    RecordClass rc;
    rc.type_ = cls.release();  // classes live as long as the process
    rc.data_ = d;
    return rc;
}

// Makes only a __repr__ method, with no class, listing `fields` under the qualname the record
// would have in `scope`; d->repr stays null.
nb::object make_field_repr(nb::handle scope, const std::string& name,
                           const std::vector<std::string>& fields) {
    auto* d = new RecordData{};  // lives as long as the process
    d->layout = RecordSpec{name, "", {}, RecordKind::Plain, true};
    d->qualname = place_in(scope, name).second;
    for (const std::string& f : fields) {
        // Fields get no type, since only their names and the text form are used.
        d->layout.fields.push_back({f, ""});
        d->names.push_back(nb::steal(PyUnicode_InternFromString(f.c_str())));
    }
    set_pieces(*d);
    nb::object capsule = nb::steal(PyCapsule_New(d, "korvex.record", nullptr));
    return method(&repr_def, capsule.ptr(), place_in(scope, name).first);
}

namespace {

// Sets every field of `obj`, a new record of the class of `d`, to its default.
// Records of more fields than the interpreter keeps beside an object without a dictionary of
// its own get one anyway; theirs starts as a copy of the defaults, made at its full size at once
// instead of growing with each field set, where setattr() would store the fields there.
constexpr size_t kManyFields = 30;

// Made once and then shared; each default is made a single time, so it is only used for classes
// without factory fields.
PyObject* defaults_of(const RecordData& d) {
    if (d.defaults) return d.defaults;
    nb::dict defaults;
    for (size_t i = 0; i < d.names.size(); ++i)
        defaults[d.names[i]] = default_of(d.layout.fields[i]);
    d.defaults = defaults.release().ptr();  // kept with the class
    return d.defaults;
}

void fill_defaults(nb::handle obj, const RecordData& d) {
    // A factory field blocks the shared copy, because every record would then hold the same
    // factory-made object.
    const bool factories = std::any_of(d.layout.fields.begin(), d.layout.fields.end(),
                                       [](const Field& f) { return f.default_factory; });
    // More than kManyFields fields and stored in an instance dict: one copy of the defaults dict,
    // assigned at its full size, replaces per-field setting.
    if (d.names.size() > kManyFields && !factories && stores_in_dict(Py_TYPE(obj.ptr()), d.names)) {
        nb::object dict = nb::steal(PyDict_Copy(defaults_of(d)));
        // Through the class's __dict__ descriptor: the generic setter leaves 3.13's inline
        // attribute values in place, which then hide the new dictionary.
        if (!dict.is_valid() || PyObject_SetAttr(obj.ptr(), interned("__dict__"), dict.ptr()) != 0)
            throw nb::python_error();
        return;
    }
    // Built at first use from the interned names, in field order.
    if (!d.setter) {
        std::vector<PyObject*> names;
        for (const nb::object& name : d.names) names.push_back(name.ptr());
        d.setter.emplace(std::move(names));
    }
    FieldValues values;
    // Fresh defaults for each record, so factory fields each get their own object.
    for (const Field& f : d.layout.fields) values.add(default_of(f).release().ptr());
    d.setter->set(obj.ptr(), values.view());
}

}  // namespace

namespace {

// What a class's own namespace says of its record layout: the layout, and whether the class's
// __repr__ is still the layout's own. Kept while the class is unchanged (kept_answer.h), so a class
// whose __repr__ is replaced takes the interpreter's path at once.
struct ClassLayout {
    // Null when the class's own namespace holds no valid record capsule.
    const RecordData* data = nullptr;
    // True only while the class's own __repr__ is the very object stored in RecordData.repr.
    bool own_repr = false;
};

// Answers per class and reuses the answer while the class is unchanged. A subclass that does not
// hold the layout entry in its own namespace gets no layout, so new_record and record_view treat
// it as an ordinary class.
ClassLayout layout_of(PyTypeObject* t) {
    return kept_answer<ClassLayout>(t, t, [t] {
        ClassLayout l;
        PyObject* capsule = compat::own_attr(t, interned(kLayoutEntry));
        if (capsule && PyCapsule_IsValid(capsule, "korvex.record")) {
            l.data = data_of(capsule);
            // An identity check: a __repr__ replaced on the class, even with an equal one, makes
            // this false.
            l.own_repr = l.data->repr && compat::own_attr(t, interned("__repr__")) == l.data->repr;
        }
        return l;
    });
}

}  // namespace

// Returns the names and pieces only when the class holds its layout and still uses its own
// __repr__. The pointers stay valid because RecordData is never freed.
std::optional<RecordView> record_view(nb::handle obj) {
    const ClassLayout l = layout_of(Py_TYPE(obj.ptr()));
    if (!l.data || !l.own_repr) return std::nullopt;
    return RecordView{&l.data->names, &l.data->pieces};
}

// A cls that is not a type, or a class without a layout or not all-defaults, gets no shortcut and
// is simply called with no arguments.
nb::object new_record(nb::handle cls) {
    const RecordData* d = nullptr;
    if (PyType_Check(cls.ptr())) {
        d = layout_of(reinterpret_cast<PyTypeObject*>(cls.ptr())).data;
    }
    return construct(
        d && d->all_defaults ? d->constructor : nullptr, cls,
        [d](nb::handle obj) { fill_defaults(obj, *d); },
        [cls] {
            // Used when the shortcut does not apply: the class's own construction runs.
            PyObject* made = compat::call_no_args(cls.ptr());
            if (!made) throw nb::python_error();
            return nb::steal(made);
        });
}

// `index` must be below field_count(); it is not checked.
nb::handle RecordClass::field_name(size_t index) const {
    return data_->names[index];
}
size_t RecordClass::field_count() const {
    return data_->names.size();
}

// A class holding only annotations and a docstring: no __init__, capsule or repr, and no record
// layout.
nb::object make_annotation_class(nb::handle scope, const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& names,
                                 const char* doc) {
    nb::dict annotations;
    for (const auto& [n, t] : names) annotations[n.c_str()] = nb::str(t.c_str());
    nb::dict ns;
    if (doc) ns["__doc__"] = nb::str(doc);
    ns["__annotations__"] = annotations;
    return new_class(scope, name, ns);
}

nb::object make_namespace_class(nb::handle scope, const std::string& name, nb::dict attrs,
                                const char* doc) {
    // The docstring is written into the caller's `attrs` dict itself, which then becomes the class
    // namespace.
    if (doc) attrs["__doc__"] = nb::str(doc);
    return new_class(scope, name, attrs);
}

}  // namespace korvex::py
