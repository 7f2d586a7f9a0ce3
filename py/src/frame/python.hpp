// The CPython API and an owned reference.
#pragma once

#include <utility>

#include "frame/interpreter_exit.hpp"

namespace korvane::py {

// Owns one strong reference; drops it when destroyed (drop_reference: only
// while this thread holds the interpreter lock).
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* o) { return Ref(o); }
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            if (obj_ != nullptr) drop_reference(obj_);
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    ~Ref() {
        if (obj_ != nullptr) drop_reference(obj_);
    }

    PyObject* get() const { return obj_; }
    PyObject* release() { return std::exchange(obj_, nullptr); }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    explicit Ref(PyObject* o) : obj_(o) {}
    PyObject* obj_ = nullptr;
};

// A buffer taken with PyObject_GetBuffer(obj, &view, flags), let go of when
// this goes (only while this thread holds the interpreter lock); nothing is
// let go of while view.obj is null (no buffer taken).
struct BufferView {
    Py_buffer view{};

    BufferView() = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (view.obj != nullptr && holds_interpreter_lock()) run_or_park([this] { PyBuffer_Release(&view); });
    }
};

}  // namespace korvane::py
