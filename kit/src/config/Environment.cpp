/*
 * Holds a map of environment variable names to values: `current` copies the process environment
 * once, so later changes to it are not seen. All lookups go through `value`.
 */
#include "tovari/Environment.h"

#include <QProcessEnvironment>

namespace tovari {

Environment::Environment(QMap<QString, QString> variables) : variables_(std::move(variables)) {}

Environment Environment::current()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> variables;
    const QStringList names = system.keys();
    for (const QString& name : names)
        variables.insert(name, system.value(name));
    return Environment(std::move(variables));
}

std::optional<QString> Environment::value(const QString& name) const
{
    const auto it = variables_.constFind(name);
    // An absent variable gives no value, while one set to an empty text gives an empty string.
    if (it == variables_.cend())
        return std::nullopt;
    return *it;
}

bool Environment::flag(const QString& name) const
{
    // Only the exact text "1" counts as on, so "true", "yes" and unset all read as off.
    return value(name) == QStringLiteral("1");
}

std::optional<Environment::Credentials> Environment::credentials() const
{
    auto email = value(QString::fromLatin1(EnvVar::kEmail));
    auto password = value(QString::fromLatin1(EnvVar::kPassword));
    // Both variables must be present, and an empty email or password still counts as present.
    if (!email || !password)
        return std::nullopt;
    return Credentials{std::move(*email), std::move(*password)};
}

}  // namespace tovari
