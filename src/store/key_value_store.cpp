/*
 * Hands out shared boxes by name from one home directory. openBox checks the home directory and
 * the name, returns a box that is still open, and otherwise creates the directory, opens the box
 * and records it. The map holds weak pointers, so callers keep the boxes alive and an entry can
 * outlive its box.
 */
#include "store/key_value_store.h"

#include <QDir>

namespace vellora {

void KeyValueStore::setHomeDirectory(const QString &path)
{
    QString home = QDir::fromNativeSeparators(path);
    // The slash of a root stays: "/" stops at size 1 and "C:/" at its ":/" ending, while "/data//"
    // becomes "/data".
    while (home.size() > 1 && home.endsWith(u'/') && !home.endsWith(QStringLiteral(":/")))
        home.chop(1);
    m_home = home;
}

bool KeyValueStore::isValidBoxName(const QString &name)
{
    // Box names come from code, but a name must never reach outside the home directory.
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
        && !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

std::expected<std::shared_ptr<Box>, StoreError> KeyValueStore::openBox(const QString &name)
{
    const QString boxName = name.toLower();
    if (m_home.isEmpty())
        return std::unexpected(StoreError {
            StoreErrorKind::NoHomeDirectory, QStringLiteral("The store has no home directory.") });
    if (!isValidBoxName(boxName))
        return std::unexpected(StoreError { StoreErrorKind::InvalidName,
            QStringLiteral("\"%1\" is not a valid box name.").arg(name) });
    if (auto open = box(boxName))
        return open;
    if (!QDir().mkpath(m_home))
        return std::unexpected(StoreError { StoreErrorKind::NoHomeDirectory,
            QStringLiteral("Could not create the directory %1.")
                .arg(QDir::toNativeSeparators(m_home)) });
    auto opened = Box::open(m_home, boxName);
    if (opened)
        m_boxes.insert(boxName, *opened);
    return opened;
}

std::shared_ptr<Box> KeyValueStore::box(const QString &name) const
{
    std::shared_ptr<Box> open = m_boxes.value(name.toLower()).lock();
    // An expired or closed box counts as absent, so openBox opens it anew and its insert replaces
    // the stale entry.
    return open && open->isOpen() ? open : nullptr;
}

} // namespace vellora
