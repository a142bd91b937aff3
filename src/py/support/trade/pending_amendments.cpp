/*
 * Keeps the amendments of each order record that still wait for the broker's answer, in two
 * tables: orders_, by record identity, and records_, from sequence number to record. Each
 * amendment holds the fields it wrote and their earlier values. sent() adds an amendment; taken()
 * and refused() move values between the amendments of one order. settle() then drops amendments
 * that own no field, and the order once none is left. Dropped values go to a local Released list,
 * so they are released only after both tables agree again.
 */
#include "py/support/trade/pending_amendments.h"

#include <utility>

#include "py/support/interp/attrs.h"

namespace korvex::py {

// Both tests are needed: a number now held by another record's amendment must not act on this one.
// at() relies on each records_ entry having its order.
PendingAmendments::Order* PendingAmendments::order_of(std::string_view seq, nb::handle record) {
    auto found = records_.find(seq);
    if (found == records_.end() || found->second != record.ptr()) return nullptr;
    return &orders_.at(record.ptr());
}

// The loop has no bound: callers pass a seq that records_ maps to this order, so it is in waiting.
std::size_t PendingAmendments::index_of(const Order& order, std::string_view seq) {
    std::size_t at = 0;
    while (order.waiting[at].seq != seq) ++at;
    return at;
}

// Compares pointers only, which is enough because the names are interned.
PendingAmendments::Written* PendingAmendments::field(std::vector<Written>& fields, PyObject* name) {
    for (Written& w : fields)
        if (w.name == name) return &w;
    return nullptr;
}

void PendingAmendments::clear(Order& order, std::size_t at, Released& released) {
    for (Written& w : order.waiting[at].fields) released.push_back(std::move(w.before));
    order.waiting[at].fields.clear();
}

void PendingAmendments::settle(PyObject* record, Released& released) {
    auto order = orders_.find(record);
    std::erase_if(order->second.waiting, [&](const Amendment& a) {
        if (!a.fields.empty()) return false;
        records_.erase(a.seq);
        return true;
    });
    if (!order->second.waiting.empty()) return;
    released.push_back(std::move(order->second.record));
    orders_.erase(order);
}

void PendingAmendments::sent(std::string_view seq, nb::handle record,
                             std::span<PyObject* const> names) {
    Amendment a{std::string(seq), {}};
    for (PyObject* name : names) a.fields.push_back({name, get_attr(record, name)});
    Released released;
    // The earlier amendment under this number is dropped without writing anything back: its
    // earlier values are released, not restored.
    if (auto used = records_.find(seq); used != records_.end()) {  // a number drawn again
        PyObject* earlier = used->second;
        Order& order = orders_.at(earlier);
        clear(order, index_of(order, seq), released);
        settle(earlier, released);
    }
    auto [order, made] = orders_.try_emplace(record.ptr());
    if (made) order->second.record = nb::borrow(record);
    order->second.waiting.push_back(std::move(a));
    records_.emplace(std::string(seq), record.ptr());
}

void PendingAmendments::taken(std::string_view seq, nb::handle record) {
    Order* order = order_of(seq, record);
    if (!order) return;
    Released released;
    const std::size_t at = index_of(*order, seq);
    std::vector<Written>& wrote = order->waiting[at].fields;
    // What it wrote is settled: no earlier amendment puts it back any more.
    for (std::size_t earlier = 0; earlier < at; ++earlier)
        std::erase_if(order->waiting[earlier].fields, [&](Written& w) {
            // Example: A1 wrote price over 100, then A2 over 110. When A2 is taken, A1's entry
            // goes, so a later refusal of A1 cannot put 100 back over A2's price.
            if (!field(wrote, w.name)) return false;
            released.push_back(std::move(w.before));
            return true;
        });
    clear(*order, at, released);
    settle(record.ptr(), released);
}

void PendingAmendments::refused(std::string_view seq, nb::handle record) {
    Order* order = order_of(seq, record);
    if (!order) return;
    Released released;
    std::vector<Written> restored;
    const std::size_t at = index_of(*order, seq);
    // Example: A1 set price 100→110, then A2 set it 110→120. Refusing A1 hands 100 to A2 and
    // leaves 120 in place. Refusing A2 after that restores 100.
    for (Written& w : order->waiting[at].fields) {
        Written* later = nullptr;
        for (std::size_t next = at + 1; next < order->waiting.size() && !later; ++next)
            later = field(order->waiting[next].fields, w.name);
        if (later)  // what it found is what the later one puts back, should it be refused too
            released.push_back(std::exchange(later->before, std::move(w.before)));
        else
            restored.push_back(std::move(w));
    }
    order->waiting[at].fields.clear();
    settle(record.ptr(), released);
    // Written only after settle(), because set_attr can run interpreter code, which must find the
    // tables whole.
    for (const Written& w : restored) set_attr(record, w.name, w.before);
}

}  // namespace korvex::py
