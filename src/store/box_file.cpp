/*
 * Wraps the system calls a box needs around its file: an exclusive lock, flushing to disk,
 * replacement by rename, and a view of a whole file as bytes. The Windows and Unix branches define
 * the same functions with the same results, so callers need no platform checks. For a replacement
 * that survives a power cut, sync the new file, rename it over the old one, then sync the
 * directory. Failures come back as values: a StoreError from the lock, false from the file
 * functions, and an invalid state from the view.
 */
#include "store/box_file.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vellora::fileops {

// Takes the handle and leaves the source without one, so exactly one object releases the lock.
FileLock::FileLock(FileLock &&other) noexcept
    : m_handle(std::exchange(other.m_handle, invalidHandle))
{
}

FileLock &FileLock::operator=(FileLock &&other) noexcept
{
    // Without this test, a self-move would release the lock and leave the object empty.
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, invalidHandle);
    }
    return *this;
}

FileLock::~FileLock()
{
    release();
}

#ifdef Q_OS_WIN

std::expected<FileLock, StoreError> FileLock::acquire(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    // Sharing is wide open so that a second process can open the file too; contention then shows
    // up at LockFileEx as AlreadyLocked, not here as an Io error.
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(StoreError { StoreErrorKind::Io,
            QStringLiteral("Could not open the lock file %1 (error %2).")
                .arg(native)
                .arg(GetLastError()) });
    }
    // The zeroed structure means offset 0, and the lock covers one byte from there. Release has to
    // name the same range.
    OVERLAPPED overlapped {};
    if (!LockFileEx(
            handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        // Read before CloseHandle, which may overwrite the last error.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            return std::unexpected(StoreError { StoreErrorKind::AlreadyLocked,
                QStringLiteral("The box is open in another process (%1).").arg(native) });
        }
        return std::unexpected(StoreError { StoreErrorKind::Io,
            QStringLiteral("Could not lock %1 (error %2).").arg(native).arg(error) });
    }
    FileLock lock;
    lock.m_handle = reinterpret_cast<std::intptr_t>(handle);
    return lock;
}

void FileLock::release()
{
    if (m_handle == invalidHandle)
        return;
    HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(m_handle, invalidHandle));
    OVERLAPPED overlapped {};
    UnlockFileEx(handle, 0, 1, 0, &overlapped);
    CloseHandle(handle);
}

bool syncFile(QFileDevice &file)
{
    // FlushFileBuffers only reaches what the system already holds, so Qt's own buffer has to go
    // first.
    if (!file.flush())
        return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

void prefault(char *, std::size_t) { }

bool syncDirectory(const QString &)
{
    // NTFS journals the rename itself; replaceFile asks for write-through.
    return true;
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy
    // that could stop half-way.
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()),
            reinterpret_cast<LPCWSTR>(target.utf16()),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = QStringLiteral("error %1").arg(GetLastError());
    return false;
}

#else

std::expected<FileLock, StoreError> FileLock::acquire(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CLOEXEC matters because a flock lives as long as any descriptor of this open: a started
    // program that inherited it could keep the box locked after this process died.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(StoreError { StoreErrorKind::Io,
            QStringLiteral("Could not open the lock file %1: %2")
                .arg(QDir::toNativeSeparators(path),
                    QString::fromLocal8Bit(std::strerror(errno))) });
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        // The lock belongs to the open file, not to the process, so a second acquire of the same
        // path inside this process ends here too.
        if (error == EWOULDBLOCK) {
            return std::unexpected(StoreError { StoreErrorKind::AlreadyLocked,
                QStringLiteral("The box is open in another process (%1).")
                    .arg(QDir::toNativeSeparators(path)) });
        }
        return std::unexpected(StoreError { StoreErrorKind::Io,
            QStringLiteral("Could not lock %1: %2")
                .arg(QDir::toNativeSeparators(path),
                    QString::fromLocal8Bit(std::strerror(error))) });
    }
    FileLock lock;
    lock.m_handle = fd;
    return lock;
}

void FileLock::release()
{
    if (m_handle == invalidHandle)
        return;
    const int fd = int(std::exchange(m_handle, invalidHandle));
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool syncFile(QFileDevice &file)
{
    if (!file.flush())
        return false;
    int result;
    do {
        result = ::fsync(file.handle());
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void prefault(char *data, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t worthIt = std::size_t(1) << 20;
    if (size < worthIt)
        return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Rounds inwards, because madvise needs an aligned start and only pages wholly inside the
    // buffer should be touched. With 4096-byte pages, data at 10000 and a size of 2000000 give
    // begin 12288 and end 2007040; the partial pages at both ends fault in as usual.
    const auto begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const auto end = (std::uintptr_t(data) + size) & ~(page - 1);
    if (end > begin) {
#ifdef MADV_HUGEPAGE
        // In pages of 2 MB where the system has them: a fresh page of 4 kB costs its
        // allocation and clearing one by one, and once other work has filled the memory
        // with cached files, 78 MB took 27 ms that way against 7 ms.
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

bool syncDirectory(const QString &directory)
{
    const int fd
        = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    // The rename is atomic, but works only within one file system, so both paths must be on the
    // same one.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

#endif

FileView::FileView(QFile &file)
    : m_file(file)
{
    const qint64 size = file.size();
    // An empty file is valid with an empty view; it returns early because mmap refuses a length of
    // 0.
    if (size <= 0) {
        m_valid = size == 0;
        return;
    }
#ifdef Q_OS_WIN
    if (uchar *mapped = file.map(0, size)) {
        m_mapping = mapped;
        m_view = QByteArrayView(reinterpret_cast<const char *>(mapped), qsizetype(size));
        m_valid = true;
        return;
    }
#else
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    // Populating the mapping at once costs far less than a page fault per page.
    flags |= MAP_POPULATE;
#endif
    void *mapped = ::mmap(nullptr, std::size_t(size), PROT_READ, flags, file.handle(), 0);
    if (mapped != MAP_FAILED) {
        m_mapping = mapped;
        m_view = QByteArrayView(static_cast<const char *>(mapped), qsizetype(size));
        m_valid = true;
        return;
    }
#endif
    // Reached only when mapping failed. Unlike mapping, this moves the file's position, and a
    // short read leaves the view empty and invalid.
    m_buffer = QByteArray(qsizetype(size), Qt::Uninitialized);
    prefault(m_buffer.data(), std::size_t(size));
    if (file.seek(0) && file.read(m_buffer.data(), size) == size) {
        m_view = m_buffer;
        m_valid = true;
    }
}

FileView::~FileView()
{
    // Null for an empty file or a buffered read, where there is nothing to unmap.
    if (!m_mapping)
        return;
#ifdef Q_OS_WIN
    m_file.unmap(static_cast<uchar *>(m_mapping));
#else
    ::munmap(m_mapping, std::size_t(m_view.size()));
#endif
}

} // namespace vellora::fileops
