#include "py/support/records/dataclass_fields.h"

#include <atomic>

#include "py/support/interp/failure_exception.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

// What the facility makes that is read through the class; the last only where it makes it.
constexpr const char* kPartNames[3] = {"__dataclass_fields__", "__dataclass_params__",
                                       "__replace__"};
constexpr int kParts = compat::kReplaceProtocol ? 3 : 2;

// Those of one record class, made at the first read of any. Lives as long as the process, like
// the class.
struct DataclassParts {
    std::string name;
    std::string qualname;
    std::vector<Field> fields;
    PyObject* made[kParts] = {};  // in the order of kPartNames
};

// The class attribute that reads one of them.
struct PartReader {
    PyObject ob_base;
    DataclassParts* parts;
    int which;
};

// The facility applied to a class of the same name, fields, declared type texts and defaults; it
// lives in dataclasses' own module, not in one of the package's: the facility reads the module of
// a class to tell ClassVar and InitVar texts, and reading one of ours would resolve its lazy names.
void make_parts(DataclassParts& p) {
    nb::module_ dataclasses = korvex::py::imported("dataclasses");
    nb::dict annotations;
    nb::dict ns;
    for (const Field& f : p.fields) {
        annotations[f.name.c_str()] = nb::str(f.type.c_str());
        if (!f.default_value.is_valid()) continue;
        ns[f.name.c_str()] =
            f.default_factory
                ? dataclasses.attr("field")(nb::arg("default_factory") = f.default_value)
                : f.default_value;
    }
    ns["__annotations__"] = annotations;
    ns["__module__"] = nb::object(dataclasses.attr("__name__"));
    ns["__qualname__"] = nb::str(p.qualname.c_str());
    ns["__doc__"] = nb::str(p.qualname.c_str());  // given, so none is made from a signature
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    nb::object made = dataclasses.attr("dataclass")(type(p.name.c_str(), nb::make_tuple(), ns));
    if (p.made[0]) return;  // made meanwhile by another thread
    for (int i = 0; i < kParts; ++i)
        p.made[i] = nb::object(made.attr(kPartNames[i])).release().ptr();
}

PyObject* part_get(PyObject* self, PyObject* obj, PyObject* type) {
    auto* reader = reinterpret_cast<PartReader*>(self);
    DataclassParts& parts = *reader->parts;
    if (!parts.made[0]) {
        try {
            make_parts(parts);
        } catch (...) {
            set_error_from_exception();
            return nullptr;
        }
    }
    PyObject* part = parts.made[reader->which];
    // A method read from a record is bound to it.
    if (descrgetfunc bind = Py_TYPE(part)->tp_descr_get) return bind(part, obj, type);
    Py_INCREF(part);
    return part;
}

void part_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Made at the first record class of a module and kept for the life of the process.
std::atomic<PyTypeObject*> reader_type{nullptr};

PyTypeObject* part_reader_type() {
    if (PyTypeObject* made = reader_type.load(std::memory_order_acquire)) return made;
    PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(part_dealloc)},
                           {Py_tp_descr_get, reinterpret_cast<void*>(part_get)},
                           {0, nullptr}};
    PyType_Spec shape = {"korvex.dataclass_part", sizeof(PartReader), 0, Py_TPFLAGS_DEFAULT, slots};
    auto* made = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&shape));
    if (!made) throw nb::python_error();
    PyTypeObject* expected = nullptr;
    if (reader_type.compare_exchange_strong(expected, made)) return made;
    Py_DECREF(made);
    return expected;
}

nb::object part_reader(DataclassParts* parts, int which) {
    auto* reader = PyObject_New(PartReader, part_reader_type());
    if (!reader) throw nb::python_error();
    reader->parts = parts;
    reader->which = which;
    return nb::steal(reinterpret_cast<PyObject*>(reader));
}

}  // namespace

void add_dataclass_names(nb::dict ns, const std::string& name, const std::string& qualname,
                         const std::vector<Field>& fields, const std::vector<nb::object>& names) {
    if (compat::kMatchStatements) {
        nb::list match_args;
        for (const nb::object& n : names) match_args.append(n);
        ns["__match_args__"] = nb::tuple(match_args);
    }
    auto* parts = new DataclassParts{name, qualname, fields};  // lives as long as the process
    for (int i = 0; i < kParts; ++i) ns[kPartNames[i]] = part_reader(parts, i);
}

}  // namespace korvex::py
