/*
 * Builds the errors that calls to the server raise. The constructor of each refused-answer kind
 * hands its own prefix to AppException, which joins prefix and message once and keeps the narrow
 * string that what() returns.
 */
#include "network/app_exception.h"

namespace vellora {

// m_what must stay the last declared member, because toString() reads m_message and m_prefix,
// which have to be built by then.
AppException::AppException(QString message, QString prefix)
    : m_message(std::move(message))
    , m_prefix(std::move(prefix))
    , m_what(toString().toStdString())
{
}

BadRequestException::BadRequestException(QString message)
    : AppException(std::move(message), u"Invalid request"_qs)
{
}

ForbiddenException::ForbiddenException(QString message)
    : AppException(std::move(message), u"Forbidden"_qs)
{
}

NotFoundException::NotFoundException(QString message)
    : AppException(std::move(message), u"Not Found"_qs)
{
}

InternalServerError::InternalServerError(QString message)
    : AppException(std::move(message), u"Internal Server Error"_qs)
{
}

FetchDataException::FetchDataException(QString message)
    : AppException(std::move(message), u"Error During Communication"_qs)
{
}

FetchDataException FetchDataException::forStatus(int status)
{
    return FetchDataException(u"Error occurred while communicating with server with status code "_qs
        + QString::number(status));
}

ConnectionTimeoutException::ConnectionTimeoutException()
    : std::runtime_error("Connection Timeout Exception")
{
}

} // namespace vellora
