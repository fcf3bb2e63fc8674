#pragma once

#include <QString>
#include <exception>
#include <stdexcept>
#include <string>

namespace vellora {

// A refused answer from the server. The text form is the kind's fixed prefix followed
// directly by the message.
class AppException : public std::exception
{
public:
    AppException(QString message, QString prefix);

    QString message() const { return m_message; }
    QString prefix() const { return m_prefix; }
    QString toString() const { return m_prefix + m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    QString m_prefix;
    std::string m_what;
};

class BadRequestException final : public AppException
{
public:
    explicit BadRequestException(QString message);
};

class ForbiddenException final : public AppException
{
public:
    explicit ForbiddenException(QString message);
};

class NotFoundException final : public AppException
{
public:
    explicit NotFoundException(QString message);
};

class InternalServerError final : public AppException
{
public:
    explicit InternalServerError(QString message);
};

class FetchDataException final : public AppException
{
public:
    explicit FetchDataException(QString message);
    // "Error occurred while communicating with server with status code 418"
    static FetchDataException forStatus(int status);
};

// No connection to the server could be made within the connect time-out. Not a refused
// answer, so it stands outside the AppException family.
class ConnectionTimeoutException final : public std::runtime_error
{
public:
    ConnectionTimeoutException();
};

} // namespace vellora
