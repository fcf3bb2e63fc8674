#pragma once

#include <QString>
#include <stdexcept>

namespace vellora {

// Errors inside the data layer travel as exceptions; the repositories turn them into
// Failures. what() is UTF-8.
class DataError : public std::runtime_error
{
public:
    explicit DataError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString text() const { return QString::fromUtf8(what()); }
};

// A stored or received value that does not have the expected shape.
class TypeError : public DataError
{
public:
    using DataError::DataError;
};

// The text of any exception, for error states and diagnostics.
inline QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace vellora
