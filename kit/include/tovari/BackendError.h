#pragma once

#include <QString>

#include <stdexcept>

namespace tovari {

// A backend call that failed: the service's own message when it answered with one, else a
// description of what went wrong on the way. Thrown by the account store's coroutines.
class BackendError : public std::runtime_error {
public:
    explicit BackendError(const QString& description)
        : std::runtime_error(description.toStdString()), description_(description)
    {
    }

    const QString& description() const { return description_; }

private:
    QString description_;
};

}  // namespace tovari
