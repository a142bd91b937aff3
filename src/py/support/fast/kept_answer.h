// Answers kept while what they were drawn from is unchanged: an answer about a class (a lookup
// of a name in it or its bases, what its own namespace holds) or about a dictionary (a module's
// namespace, an object's attributes) is drawn once and given again until that object changes.
//
// What it relies on, here alone (interpreter_internals.h has the interpreter's side):
// - From 3.12, the interpreter's change notifications. A dictionary watcher hears of every
//   change of a watched dictionary before it is made, and of its end. A class watcher hears of
//   every change of a watched class and of its bases, while the class holds a version tag: a
//   class is stamped only once it holds one, and the first change takes it away. Each watched
//   object has a change count, raised at each notice; a class's end is heard through a weak
//   reference to it. The watchers are the process's, one of each, whichever module registered
//   them first (the interpreter has few), and their counts are shared by every module.
// - Below 3.12, the version tags: a class's changes with the class and with each of its bases,
//   a dictionary's with every change of it, and neither is given twice.
// - Both: a store into an object's attributes is a change of its attribute dictionary only
//   where it passes through one (compat::attribute_dict_slot); a lookup that runs code (a
//   descriptor, a __getattr__, a class's own attribute access) is not an answer to keep.
// Take the stamp first, then draw the answer: a change in between fails the stamp.
// Needs the interpreter lock; never releases it.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "py/support/fast/interpreter_internals.h"
#include "py/support/interp/address_slot.h"

namespace korvex::py {

// The state of one class or dictionary when an answer about it was drawn.
class ChangeStamp {
  public:
    ChangeStamp() = default;  // holds for nothing

    // Stamps of the class `type` (with its bases) and of the dictionary `dict` as they are now;
    // one that holds for nothing where the interpreter cannot tell their changes.
    static ChangeStamp of(PyTypeObject* type);
    static ChangeStamp of(PyObject* dict);

    // Whether `type` (`dict`) is the object stamped, unchanged since.
    bool holds(PyTypeObject* type) const {
        if (!object_ || object_ != type) return false;
        if constexpr (compat::kChangeNotices) return *count_ == at_;
        return compat::held_class_version(type) == at_;
    }
    bool holds(PyObject* dict) const {
        if (!object_ || object_ != dict) return false;
        if constexpr (compat::kChangeNotices) return *count_ == at_;
        return compat::dict_version(dict) == at_;
    }

  private:
    constexpr ChangeStamp(const void* object, const std::uint64_t* count, std::uint64_t at)
        : object_(object), count_(count), at_(at) {}

    const void* object_ = nullptr;
    const std::uint64_t* count_ = nullptr;  // the object's change count, from 3.12
    std::uint64_t at_ = 0;                  // the count, or the version tag below 3.12
};

// One answer about one class or dictionary, kept beside what it is about (a shortcut's own
// struct, an entry of a table): draw() gives it, and it is given again while the object is the
// one it was drawn for, unchanged. `Answer` is a small value; a borrowed object is one that the
// object holds. A draw that raises keeps nothing.
template <class Answer>
class KeptAnswer {
  public:
    template <class Object, class Draw>
    Answer get(Object* object, Draw&& draw) {
        if (stamp_.holds(object)) return answer_;
        const ChangeStamp stamp = ChangeStamp::of(object);
        Answer answer = draw();
        stamp_ = stamp;
        answer_ = answer;
        return answer;
    }

  private:
    ChangeStamp stamp_;
    Answer answer_{};
};

// The answer draw() gives about `object`, kept in this thread's table under `key` (the object,
// or what the answer is about besides it). Each call site has a table of its own, of a few
// slots, so two keys may share a slot and replace each other's answer.
template <class Answer, class Object, class Draw>
Answer kept_answer(const void* key, Object* object, Draw&& draw) {
    struct Kept {
        const void* key = nullptr;
        KeptAnswer<Answer> answer;
    };
    constexpr unsigned kBits = 5;
    thread_local Kept table[std::size_t{1} << kBits];
    Kept& kept = table[address_slot<kBits>(key)];
    if (kept.key != key) kept = {key, {}};
    return kept.answer.get(object, std::forward<Draw>(draw));
}

}  // namespace korvex::py
