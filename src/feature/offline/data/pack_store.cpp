/*
 * Keeps the pack's folder: the finished files, the parts still being fetched, and a list that ties
 * each url key to a file name, size and validator. load() rebuilds the entries from that list and
 * drops those that do not match the disk, commit() turns a whole part into an entry, and save()
 * writes entries, scope and running state back. Changes to these three live in memory until save()
 * is called, while files are renamed and deleted at once.
 */
#include "feature/offline/data/pack_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcPackStore, "vellora.offline.store")

namespace vellora {

namespace {
// load() refuses a list with any other number, so raising it makes existing lists start empty.
constexpr int manifestVersion = 1;
constexpr QFileDevice::Permissions privateFolder
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

PackStore::PackStore(QString directory)
    : m_directory(std::move(directory))
{
}

std::expected<void, QString> PackStore::ensureDirectory()
{
    if (!QDir().mkpath(m_directory))
        return std::unexpected(QStringLiteral("Could not create the folder %1").arg(m_directory));
    if (!QFile::setPermissions(m_directory, privateFolder))
        return std::unexpected(QStringLiteral("Could not make %1 private").arg(m_directory));
    return {};
}

// Resets everything first, so a list that is missing or damaged leaves an empty pack. A missing
// one gives no warning.
void PackStore::load()
{
    m_entries.clear();
    m_scope = {};
    m_running = false;
    QFile file(m_directory + u'/' + QLatin1String(manifestName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError
        || root.value(u"version").toInt() != manifestVersion) {
        qCWarning(lcPackStore) << "The offline pack's list is damaged; starting from an empty one.";
        return;
    }
    const QJsonObject scope = root.value(u"scope").toObject();
    m_scope.all = scope.value(u"all").toBool();
    m_scope.favourites = scope.value(u"favourites").toBool();
    for (const QJsonValue &project : scope.value(u"projects").toArray())
        m_scope.projects.insert(project.toString());
    m_running = root.value(u"running").toBool();
    const QJsonObject files = root.value(u"files").toObject();
    int dropped = 0;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QJsonObject item = it.value().toObject();
        // Sizes pass through JSON as doubles, exact up to 2^53. An absent size becomes -1, which
        // no file on disk matches, so the entry is dropped.
        Entry entry { item.value(u"file").toString(), qint64(item.value(u"size").toDouble(-1)),
            item.value(u"validator").toString().toUtf8() };
        const QFileInfo info(m_directory + u'/' + entry.file);
        // A name with a separator would point outside the folder.
        if (entry.file.isEmpty() || entry.file.contains(u'/') || !info.isFile()
            || info.size() != entry.size) {
            ++dropped;
            continue;
        }
        m_entries.insert(it.key(), entry);
    }
    if (dropped > 0)
        qCWarning(lcPackStore)
            << dropped << "offline files were missing or incomplete; they will be fetched again.";
}

QString PackStore::fileFor(const QUrl &url) const
{
    const auto found = m_entries.constFind(key(url));
    return found == m_entries.constEnd() ? QString() : m_directory + u'/' + found->file;
}

std::optional<PackStore::Entry> PackStore::entry(const QUrl &url) const
{
    const auto found = m_entries.constFind(key(url));
    if (found == m_entries.constEnd())
        return std::nullopt;
    return *found;
}

// The same url key and path give the same name each time, so a file fetched again replaces its old
// copy. A path ending in Photo.JPG gives 40 hex digits and .jpg; a query is not part of the path,
// and a suffix that is over 5 characters or not plain ASCII letters and digits is left out.
QString PackStore::finalNameFor(const QUrl &url) const
{
    const QByteArray hash
        = QCryptographicHash::hash(key(url).toUtf8(), QCryptographicHash::Sha1).toHex();
    // The suffix helps the media player and the image reader guess the kind of file.
    QString suffix = QFileInfo(url.path()).suffix().toLower();
    if (suffix.size() > 5 || !std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
            return c.isLetterOrNumber() && c.unicode() < 128;
        }))
        suffix.clear();
    return QString::fromLatin1(hash) + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

// Depends on the url key alone, so a download continued after a restart finds its part.
QString PackStore::partPathFor(const QUrl &url) const
{
    const QByteArray hash
        = QCryptographicHash::hash(key(url).toUtf8(), QCryptographicHash::Sha1).toHex();
    return m_directory + u'/' + QString::fromLatin1(hash) + u".part"_qs;
}

std::expected<void, QString> PackStore::commit(
    const QUrl &url, const QString &partPath, const QByteArray &validator)
{
    const QString name = finalNameFor(url);
    const QString target = m_directory + u'/' + name;
    // QFile::rename() does not overwrite, so an old copy has to go first.
    QFile::remove(target);
    if (!QFile::rename(partPath, target))
        return std::unexpected(QStringLiteral("Could not keep the file for %1").arg(key(url)));
    QFile::setPermissions(target, privateFile);
    // Entered only after the rename succeeded, with the size read from the final file, which
    // load() compares later.
    m_entries.insert(key(url), Entry { name, QFileInfo(target).size(), validator });
    m_dirty = true;
    return {};
}

void PackStore::remove(const QUrl &url)
{
    // An unknown url yields an empty entry; the check keeps the folder path itself from being
    // passed to QFile::remove().
    if (const auto entry = m_entries.take(key(url)); !entry.file.isEmpty())
        QFile::remove(m_directory + u'/' + entry.file);
    QFile::remove(partPathFor(url));
    QFile::remove(partPathFor(url) + u".meta"_qs);
}

QList<QUrl> PackStore::urls() const
{
    QList<QUrl> result;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        result.append(QUrl(it.key()));
    return result;
}

void PackStore::setScope(const PackScope &scope)
{
    m_scope = scope;
}

void PackStore::setRunning(bool running)
{
    m_running = running;
}

// Adds up the folder's files, so unfinished parts, their meta files and the list count too. It
// reads the disk on each call.
qint64 PackStore::usedBytes() const
{
    qint64 total = 0;
    QDirIterator it(m_directory, QDir::Files);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Memory is emptied even if the folder cannot be removed. A folder that is not there counts as
// success, and the next save() creates it again.
std::expected<void, QString> PackStore::clear()
{
    m_entries.clear();
    m_scope = {};
    m_running = false;
    m_dirty = false;
    QDir dir(m_directory);
    if (dir.exists() && !dir.removeRecursively())
        return std::unexpected(QStringLiteral("Could not remove %1").arg(m_directory));
    return {};
}

// keepParts holds full part paths as partPathFor() builds them. A meta file is judged by its part:
// a.part.meta is looked up as a.part.
void PackStore::removeStrayParts(const QSet<QString> &keepParts)
{
    QDirIterator it(
        m_directory, { QStringLiteral("*.part"), QStringLiteral("*.part.meta") }, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        QString part = path;
        if (part.endsWith(u".meta"))
            part.chop(5);
        if (!keepParts.contains(part))
            QFile::remove(path);
    }
}

std::expected<void, QString> PackStore::save()
{
    if (auto made = ensureDirectory(); !made)
        return made;
    QJsonObject files;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        files.insert(it.key(),
            QJsonObject { { u"file"_qs, it->file }, { u"size"_qs, double(it->size) },
                { u"validator"_qs, QString::fromUtf8(it->validator) } });
    }
    QJsonArray projects;
    QStringList keys(m_scope.projects.begin(), m_scope.projects.end());
    keys.sort();
    for (const QString &project : keys)
        projects.append(project);
    const QJsonObject root { { u"version"_qs, manifestVersion },
        { u"scope"_qs,
            QJsonObject { { u"all"_qs, m_scope.all }, { u"favourites"_qs, m_scope.favourites },
                { u"projects"_qs, projects } } },
        { u"running"_qs, m_running }, { u"files"_qs, files } };
    const QString path = m_directory + u'/' + QLatin1String(manifestName);
    // QSaveFile writes to a temporary file and replaces the list on commit(), so an interrupted
    // save leaves the previous list whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    file.setPermissions(privateFile);
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    // commit() also fails when an earlier write did, so this one check covers write() above as
    // well.
    if (!file.commit())
        return std::unexpected(
            QStringLiteral("Could not write the offline pack's list: %1").arg(file.errorString()));
    QFile::setPermissions(path, privateFile);
    return {};
}

} // namespace vellora
