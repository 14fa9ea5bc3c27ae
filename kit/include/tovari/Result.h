#pragma once

// The one error shape of the engine. An operation that can fail returns a `Result<T>`: its
// value, or an `Error` whose description is fit for the activity log. Asynchronous operations
// hand a `Result<T>` to their completion. Coroutines (QCoro tasks) are the one place where a
// failure travels as an exception instead: they throw a `Failure`, which carries the same
// `Error`, and the awaiting caller catches it. Exceptions never cross a callback.

#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace tovari {

// Why an operation failed, in words a user can read.
struct Error {
    QString description;

    bool operator==(const Error&) const = default;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok(): asking a failed result for its value is a programming error.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const Error& error() const { return std::get<1>(state_); }

    bool operator==(const Result&) const = default;

private:
    std::variant<T, Error> state_;
};

// Success carries nothing; the default is success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    // Only when !ok().
    const Error& error() const { return *error_; }

    bool operator==(const Result&) const = default;

private:
    std::optional<Error> error_;
};

// A failure thrown by a coroutine to the task awaiting it.
class Failure : public std::runtime_error {
public:
    explicit Failure(Error error)
        : std::runtime_error(error.description.toStdString()), error_(std::move(error))
    {
    }
    explicit Failure(const QString& description) : Failure(Error{description}) {}

    const Error& error() const { return error_; }
    const QString& description() const { return error_.description; }

private:
    Error error_;
};

}  // namespace tovari
