/*
 * Builds client classes at run time: client_namespace fills a dict with callback slots,
 * annotations and naming entries, and make_client_class hands that dict to the built-in type,
 * binding the result on the module.
 */
#include "py/support/client/client_class.h"

#include "py/support/interp/annotation_names.h"

namespace korvex::py {

nb::dict client_namespace(nb::module_ m, const char* name,
                          std::span<const char* const[2]> callbacks, std::size_t none_from,
                          nb::dict ns) {
    nb::dict annotations;
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        // With three callbacks and none_from 1, the last two become None class attributes, while
        // all three get annotations.
        if (i >= none_from) ns[callbacks[i][0]] = nb::none();
        annotations[callbacks[i][0]] = nb::str(callbacks[i][1]);
    }
    if (!callbacks.empty()) ns["__annotations__"] = annotations;
    ns["__doc__"] = nb::none();
    ns["__module__"] = nb::object(m.attr("__name__"));
    ns["__qualname__"] = name;
    return ns;
}

void make_client_class(nb::module_ m, const char* name, nb::dict ns) {
    if (ns.contains("__annotations__")) hold_annotation_names(m, ns["__annotations__"]);
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    m.attr(name) = type(name, nb::make_tuple(), ns);
}

}  // namespace korvex::py
