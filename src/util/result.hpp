#pragma once
// A success value or a failure, the failure usually one complete English sentence.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace yurn {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure(E) -> Failure<E>;

inline Failure<std::string> fail(std::string text) { return Failure<std::string>{std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <class F, std::enable_if_t<std::is_constructible_v<E, F>, int> = 0>
    Result(Failure<F> failure) : data_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { assert(!ok()); return std::get<1>(data_); }
    E& error() { assert(!ok()); return std::get<1>(data_); }

private:
    std::variant<T, E> data_;
};

// Success without a value, or a failure.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F, std::enable_if_t<std::is_constructible_v<E, F>, int> = 0>
    Result(Failure<F> failure) : failed_(true), error_(std::move(failure.error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { assert(failed_); return error_; }

private:
    bool failed_ = false;
    E error_{};
};

using Status = Result<void>;

}  // namespace yurn
