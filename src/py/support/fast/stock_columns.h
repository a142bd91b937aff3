// What a stock record class of korvex.quote.sdata offers the stock quote client: a new record of
// the class filled from the columns of a received body as its constructor fills one from the list
// of those columns' texts. Taken only where cls(columns) would run that constructor
// (construct(), constructor_shortcut.h).
// Runs with the interpreter lock held; never releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

#include "py/support/interp/class_capsule.h"

namespace korvex::py {

inline constexpr const char* kStockColumns = "_native_columns";
struct StockColumns {
    // Sets the fields of `record` from the texts text[bounds[2i]:bounds[2i + 1]] for i < n: 0, or
    // -1 with the interpreter's error set.
    int (*fill)(const void* context, PyObject* record, PyObject* text, const std::size_t* bounds,
                std::size_t n) noexcept;
    const void* context;
};

// The columns entry of the class `cls` itself, or null.
inline const StockColumns* stock_columns(nanobind::handle cls) {
    if (!PyType_Check(cls.ptr())) return nullptr;
    return static_cast<const StockColumns*>(
        own_capsule(reinterpret_cast<PyTypeObject*>(cls.ptr()), kStockColumns));
}

}  // namespace korvex::py
