// One counted reference to a COM-style object: AddRef when it is taken,
// exactly one Release when it is dropped.
#pragma once

namespace winfmp {

template <typename T>
class CountedRef {
public:
    CountedRef() = default;
    ~CountedRef() { Reset(); }
    CountedRef(const CountedRef&) = delete;
    CountedRef& operator=(const CountedRef&) = delete;

    // Takes a reference of its own on object (none is allowed).
    void Take(T* object) {
        if (object != nullptr) object->AddRef();
        Reset();
        object_ = object;
    }
    // Takes over a reference that the caller already holds (a creation
    // reference, or one a factory handed out).
    void Adopt(T* object) {
        Reset();
        object_ = object;
    }
    // Hands the held reference to the caller, who then owns it.
    T* Detach() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    void Reset() {
        T* object = Detach();
        if (object != nullptr) object->Release();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace winfmp
