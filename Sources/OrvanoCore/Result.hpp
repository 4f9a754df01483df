#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvano {

// An error meant to be shown. `description` says what failed and why, whole:
// "writing /sys/class/power_supply/BAT0/charge_behaviour: Invalid argument".
// `code` keeps the cause for callers that act on it: the errno of a failed
// system call, 0 for an error that is not one (a decoding failure); `name`
// keeps a remote failure's name.
struct Error {
    std::string description;
    int code = 0;
    // The name the other side gave the failure, when it named it: a D-Bus
    // error name ("org.orvano.Error.NotAuthorized"); empty otherwise.
    std::string name{};

    // A failed system call: "<doing>: <strerror(errnoValue)>".
    static Error system(std::string_view doing, int errnoValue) {
        std::string text(doing);
        text += ": ";
        text += std::strerror(errnoValue);
        return Error{std::move(text), errnoValue};
    }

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
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    const Error& error() const { return std::get<1>(storage_); }

  private:
    std::variant<T, Error> storage_;
};

// Success, or the Error that prevented it: the Result of an action with no
// value. Deliberately not convertible to int, so it cannot be mistaken for
// the errno-style "0 means success" it replaces.
class Status {
  public:
    Status() = default;                                // success
    Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
};

}  // namespace orvano
