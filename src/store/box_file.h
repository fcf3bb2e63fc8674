#pragma once

#include "store/store_error.h"

#include <QString>
#include <cstdint>
#include <expected>

class QFileDevice;

namespace vellora::fileops {

// An exclusive lock held by the operating system on an open lock file (flock on Unix,
// LockFileEx on Windows): it ends with the process, so a crash never leaves it behind.
class FileLock final
{
public:
    FileLock() = default;
    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock();

    // Fails with AlreadyLocked at once, without waiting, when another holder has it.
    static std::expected<FileLock, StoreError> acquire(const QString &path);
    bool isHeld() const { return m_handle != invalidHandle; }
    void release();

private:
    static constexpr std::intptr_t invalidHandle = -1;
    std::intptr_t m_handle = invalidHandle;
};

// Forces the file's written bytes to the disk.
bool syncFile(QFileDevice &file);
// Forces a directory's entries (a rename) to the disk; a no-op where the OS has no such call.
bool syncDirectory(const QString &directory);
// Renames from over to in one step, replacing to when it exists.
bool replaceFile(const QString &from, const QString &to, QString *error);

} // namespace vellora::fileops
