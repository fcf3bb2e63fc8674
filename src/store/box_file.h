#pragma once

#include "store/store_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <expected>

class QFile;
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
// The whole content of an open file, mapped where the OS allows it (no copy), read
// into memory otherwise. The file must not shrink while the view lives.
class FileView final
{
public:
    explicit FileView(QFile &file);
    FileView(const FileView &) = delete;
    FileView &operator=(const FileView &) = delete;
    ~FileView();

    bool isValid() const { return m_valid; }
    QByteArrayView bytes() const { return m_view; }

private:
    QFile &m_file;
    void *m_mapping = nullptr;
    QByteArray m_buffer;
    QByteArrayView m_view;
    bool m_valid = false;
};

// Asks the OS to back a large fresh buffer with memory in one go, instead of one page
// fault per page while a file is read into it. Only a hint; does nothing where unsupported.
void prefault(char *data, std::size_t size);
// Renames from over to in one step, replacing to when it exists.
bool replaceFile(const QString &from, const QString &to, QString *error);

} // namespace vellora::fileops
