#pragma once

#include <string>
#include <utility>
#include <variant>

namespace orvano {

// An error meant to be shown: decoding and encoding failures carry the
// reader's or writer's description, never an exception.
struct Error {
    std::string description;
    bool operator==(const Error&) const = default;
};

// A value or the Error that prevented it. Never holds a partial value.
template <class T>
class Result {
  public:
    Result(T value) : storage_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : storage_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(storage_); }
    T& value() & { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(storage_); }

  private:
    std::variant<T, Error> storage_;
};

}  // namespace orvano
