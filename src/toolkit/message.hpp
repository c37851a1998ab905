#pragma once
// A type-erased, copyable message, so that the application's own message type never appears in the
// toolkit: views wrap their messages with `Message::of`, the runtime hands them back, and the
// application unwraps them with `get`.

#include <any>
#include <utility>

namespace yurn::ui {

class Message {
public:
    Message() = default;

    template <class T>
    static Message of(T value) {
        Message m;
        m.value_ = std::move(value);
        return m;
    }

    // The held value when it is a T, else nullptr.
    template <class T>
    const T* get() const {
        return std::any_cast<T>(&value_);
    }

    bool empty() const { return !value_.has_value(); }

private:
    std::any value_;
};

}  // namespace yurn::ui
