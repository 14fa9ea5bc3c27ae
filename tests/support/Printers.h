/*
 * GoogleTest PrintTo overloads for Qt texts. A list {a, b} prints as ["a", "b"], and an empty list
 * prints as [""], just like a list holding one empty text.
 */
#pragma once

// Readable GoogleTest failure messages for Qt texts.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral("\", \"")).prepend(QLatin1Char('"')).append(QLatin1Char('"')).toStdString()
        << ']';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << "bytes \"" << bytes.toStdString() << '"';
}
