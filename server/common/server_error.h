#pragma once

#include <QString>

namespace vellora::server {

enum class ServerErrorKind {
    Database, // the database refused a statement, or its schema is from a newer server
    Unavailable, // the database cannot be reached (now); the request may be tried again
    Conflict, // a write raced another one and was undone; it may be tried again
    Io, // a file or folder could not be read, written or made
    Unsafe, // the data folder or its database can be read by other users
    NotFound, // no data folder, organisation, code or link answers to what was given
    Expired, // a link past its expiry
    Withdrawn, // a link that was revoked, or whose access code was revoked
    BadRequest, // the caller asked for something that cannot be done (unknown project, ...)
    Usage, // a command line that cannot be run
    MissingArgument, // a command line without its required argument
};

// An error with the kind callers branch on and the text shown to the operator or client.
struct ServerError
{
    ServerErrorKind kind = ServerErrorKind::Database;
    QString message;
};

} // namespace vellora::server
