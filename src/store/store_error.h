#pragma once

#include <QString>

namespace vellora {

enum class StoreErrorKind {
    NoHomeDirectory, // the store has no home directory, or it cannot be created
    InvalidName, // a box name that is empty or would leave the home directory
    AlreadyLocked, // another process holds the box open
    Io, // the operating system refused a read, write, rename or sync
    Corrupt, // the file holds something the store cannot decode
    InvalidKey, // a key that the file format cannot hold
    InvalidValue, // a value that the file format cannot hold
    Closed, // the box was closed
};

struct StoreError
{
    StoreErrorKind kind = StoreErrorKind::Io;
    QString message;
};

} // namespace vellora
