/*
 * Keeps organisations, their projects, access codes and shared links in one SQLite file, and
 * answers the server's questions about them. open() creates a connection under a unique name,
 * brings the schema up to date and loads the key that codeLookup() needs, so a store is ready only
 * once open() has returned it. Methods fetch the connection by name and run their SQL through
 * run(), which turns a failure into a ServerError. An import stamps what it changes with one time,
 * and listing() compares those stamps with the time a client last asked. listing() and
 * sharedPortfolio() run their several queries inside one read transaction, so that the parts of an
 * answer fit together.
 */
#include "portfolio_store.h"

#include "media_library.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <array>

namespace vellora::server {

namespace {

constexpr int schemaVersion = 2;
// No 0/O or 1/I, so a code read aloud or copied by hand comes through intact.
constexpr char codeAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
// The alphabet has 32 characters, worth 5 bits each, and 20 times 5 gives the 100 bits.
constexpr int codeLength = 20; // 100 random bits
// In base64 without padding, 16 bytes become 22 characters, the length isLinkToken() demands; the
// two must change together.
constexpr int linkTokenBytes = 16; // 128 random bits

// Wall-clock time, not a monotonic one: it can step back when the system clock is set. The stamps
// written in this file use this unit.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Draws from the operating system's generator, because keys, salts, link tokens and public media
// names come from here and must not be predictable.
QByteArray randomBytes(int count)
{
    // The bytes may start uninitialised because the loop overwrites each one; bounded(256) yields
    // 0 to 255.
    QByteArray bytes(count, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// Identifiers look like the 24-digit hexadecimal ones that clients are used to.
QString newId()
{
    // Two hexadecimal digits a byte, so 12 bytes give the 24 digits.
    return QString::fromLatin1(randomBytes(12).toHex());
}

// The alphabet is upper case without spaces, so a new code is already in the form normalizeCode()
// produces and addAccessCode() can hash it as it is.
QString newCode()
{
    QString code;
    code.reserve(codeLength);
    // sizeof counts the terminating zero as well: 33 - 1 = 32. bounded(32) then yields 0 to 31, so
    // the terminator is never picked.
    const int size = int(sizeof(codeAlphabet)) - 1;
    for (int i = 0; i < codeLength; ++i)
        code.append(QLatin1Char(codeAlphabet[QRandomGenerator::system()->bounded(size)]));
    return code;
}

// Salt first, then the code as UTF-8. Stored hashes depend on this order and on the normalised
// spelling; a change to either would make existing codes stop matching.
QByteArray codeHash(const QByteArray &salt, const QString &normalizedCode)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(normalizedCode.toUtf8());
    return hash.result();
}

// Collects the differences of all bytes instead of stopping at the first one, so the time taken
// does not tell how many leading bytes agreed. Only a difference in length returns early, and the
// length of a hash is no secret.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

ServerError databaseError(const QString &message)
{
    return ServerError { ServerErrorKind::Database, message };
}

// Reads the error from the query itself, so it has to be called before that query is used again.
ServerError sqlError(const QSqlQuery &query)
{
    return databaseError(u"database error: "_qs + query.lastError().text());
}

// Prepares, binds and executes one statement. The values fill the question marks from left to
// right, so their order and number must fit the SQL. The returned query stands before its first
// row: callers need next() before value().
std::expected<QSqlQuery, ServerError> run(
    const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
    // Has to be set before exec(). Rows are then not cached for going back, so results can be
    // walked only once, with next().
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return std::unexpected(sqlError(query));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        return std::unexpected(sqlError(query));
    return query;
}

// Rolls back unless committed, so an early return never leaves a transaction open.
class Transaction final
{
public:
    // The values index the statements in the constructor, so both lists must keep the same order.
    enum Mode { Read, Write, Exclusive };

    // Write takes the write lock at once: a read lock upgraded later could fail at once
    // instead of waiting when another process writes.
    Transaction(const QSqlDatabase &db, Mode mode)
        : m_db(db)
    {
        static const QString statements[]
            = { u"BEGIN"_qs, u"BEGIN IMMEDIATE"_qs, u"BEGIN EXCLUSIVE"_qs };
        // A constructor cannot return the error, so it is kept for error(). Callers must check
        // that before going on, or their statements would run outside any transaction.
        auto begun = run(m_db, statements[mode]);
        if (!begun)
            m_error = begun.error();
    }
    ~Transaction()
    {
        // After a failed BEGIN there is nothing of ours to roll back, and after commit() the
        // transaction is already settled either way. The result is ignored because a destructor
        // has nobody to report it to.
        if (!m_error && !m_done)
            (void)run(m_db, u"ROLLBACK"_qs);
    }
    Q_DISABLE_COPY_MOVE(Transaction)

    const std::optional<ServerError> &error() const { return m_error; }
    // Ends the transaction for good, whether it succeeds or not; the destructor then does nothing
    // more.
    std::expected<void, ServerError> commit()
    {
        m_done = true;
        auto committed = run(m_db, u"COMMIT"_qs);
        // SQLite can leave the transaction open when COMMIT fails, for instance because the file
        // is busy. Rolling back here keeps the connection usable for the next BEGIN.
        if (!committed) {
            (void)run(m_db, u"ROLLBACK"_qs);
            return std::unexpected(committed.error());
        }
        return {};
    }

private:
    // A handle to the caller's connection, not a connection of its own. The transaction therefore
    // also covers methods that fetch the same connection by name, such as organizationWhere() and
    // registerMedia() during an import.
    QSqlDatabase m_db;
    // Set only when BEGIN failed.
    std::optional<ServerError> m_error;
    bool m_done = false;
};

// Qt SQL binds a null QString as NULL; the text columns hold "" for "none".
QString nonNull(const QString &text)
{
    // The literal is empty but not null, so it is bound as "" and satisfies the NOT NULL columns.
    return text.isNull() ? u""_qs : text;
}

// The opposite direction, for the email column, where NULL stands for no address.
QString nullToEmpty(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

// Reads by position, so the indexes must follow organizationColumns. The query has to stand on a
// row.
Organization organizationFrom(const QSqlQuery &query)
{
    return Organization { query.value(0).toString(), query.value(1).toString(),
        query.value(2).toString(), query.value(3).toString(), query.value(4).toLongLong(),
        query.value(5).toLongLong() };
}

// organizationFrom() relies on this order; a new column goes at the end, together with a new index
// there.
const QString organizationColumns = u"id, code, name, logo, created_ms, updated_ms"_qs;

// Keeps the first occurrence of each value and the order: b, a, b becomes b, a. Imports need this
// because project_terms allows a term only once per project, and links because a project should
// appear once.
QStringList deduplicated(const QStringList &values)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &value : values) {
        if (!seen.contains(value)) {
            seen.insert(value);
            result.append(value);
        }
    }
    return result;
}

} // namespace

// Only remembers the name. open() creates the connection, where a failure can be returned as an
// error.
PortfolioStore::PortfolioStore(const QString &connectionName)
    : m_connectionName(connectionName)
{
}

PortfolioStore::~PortfolioStore()
{
    {
        // The handle lives in its own block because removeDatabase() wants no handle to the
        // connection left in use. The false keeps this lookup from opening a connection that is
        // closed.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// The order matters: connection, then schema, then key, since the key is a row in a table that the
// schema step creates. On any failure the half-built store is destroyed, and its destructor
// removes the connection.
std::expected<std::unique_ptr<PortfolioStore>, ServerError> PortfolioStore::open(
    const QString &filePath)
{
    // Connection names are global to the process, and adding a name again replaces the connection
    // that had it. A fresh UUID lets several stores exist side by side.
    const QString name = u"vellora-server-"_qs + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<PortfolioStore> store(new PortfolioStore(name));
    {
        // On an early return this handle is destroyed before the store is, so the store's
        // destructor can remove the connection without one still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name);
        if (!db.isValid())
            return std::unexpected(
                databaseError(u"the SQLite driver of Qt SQL is not installed"_qs));
        db.setDatabaseName(filePath);
        // The command-line tools write while the server runs; they wait for each other.
        db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=10000"_qs);
        // The file name and the options take effect on opening, so both are set before this.
        if (!db.open())
            return std::unexpected(ServerError { ServerErrorKind::Io,
                u"cannot open "_qs + filePath + u": "_qs + db.lastError().text() });
    }
    if (auto created = store->createSchema(); !created)
        return std::unexpected(created.error());
    // Kept in memory because adding a code and finding one both need it.
    if (auto key = store->indexKey(); !key)
        return std::unexpected(key.error());
    else
        store->m_indexKey = *key;
    return store;
}

// Upgrades step by step from the version found in the file: a fresh one is at 0 and runs both
// lists, one at version 1 runs only the second. All of it is one transaction, so a failure
// half-way leaves the file at its old version.
std::expected<void, ServerError> PortfolioStore::createSchema()
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // SQLite applies this setting per connection and ignores it inside a transaction. It therefore
    // comes first, before the early return for files that are up to date.
    if (auto pragma = run(db, u"PRAGMA foreign_keys = ON"_qs); !pragma)
        return std::unexpected(pragma.error());
    auto version = run(db, u"PRAGMA user_version"_qs);
    if (!version)
        return std::unexpected(version.error());
    // The usual case: the file is current, and no lock that would shut out other processes is
    // taken.
    if (version->next() && version->value(0).toInt() == schemaVersion)
        return {};
    // Ends the read, so that this query does not hold on to the file while the exclusive lock is
    // requested.
    version->finish();

    // Runs only on files at version 0. A file that has passed this step never sees the list again,
    // so an edit here would reach new files but not existing ones; later changes belong in a list
    // of their own.
    static const char *const firstVersion[] = {
        "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value BLOB NOT NULL)",
        "CREATE TABLE IF NOT EXISTS organizations(id TEXT PRIMARY KEY, code TEXT NOT NULL,"
        " name TEXT NOT NULL UNIQUE, logo TEXT NOT NULL, position INTEGER NOT NULL,"
        " created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS access_codes(id INTEGER PRIMARY KEY,"
        " org_id TEXT NOT NULL REFERENCES organizations(id), lookup TEXT NOT NULL UNIQUE,"
        " salt BLOB NOT NULL, hash BLOB NOT NULL, email TEXT, created_ms INTEGER NOT NULL,"
        " revoked_ms INTEGER, last_device_id TEXT, last_seen_ms INTEGER)",
        "CREATE TABLE IF NOT EXISTS projects(id TEXT PRIMARY KEY,"
        " org_id TEXT NOT NULL REFERENCES organizations(id), position INTEGER NOT NULL,"
        " name TEXT NOT NULL, logo TEXT NOT NULL, description TEXT NOT NULL,"
        " duration TEXT NOT NULL, team_size TEXT NOT NULL, website TEXT NOT NULL,"
        " video TEXT NOT NULL, screenshots TEXT NOT NULL, ios_link TEXT NOT NULL,"
        " android_link TEXT NOT NULL, client_name TEXT NOT NULL, client_country TEXT NOT NULL,"
        " status TEXT NOT NULL, fingerprint TEXT NOT NULL, version INTEGER NOT NULL,"
        " created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS projects_by_org ON projects(org_id, position)",
        "CREATE TABLE IF NOT EXISTS terms(id TEXT PRIMARY KEY,"
        " org_id TEXT NOT NULL REFERENCES organizations(id), kind TEXT NOT NULL,"
        " title TEXT NOT NULL, created_ms INTEGER NOT NULL, UNIQUE(org_id, kind, title))",
        "CREATE TABLE IF NOT EXISTS project_terms("
        " project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,"
        " term_id TEXT NOT NULL REFERENCES terms(id), position INTEGER NOT NULL,"
        " PRIMARY KEY(project_id, term_id))",
        "CREATE TABLE IF NOT EXISTS links(token TEXT PRIMARY KEY,"
        " org_id TEXT NOT NULL REFERENCES organizations(id),"
        " code_id INTEGER REFERENCES access_codes(id), created_ms INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS link_projects("
        " token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,"
        " position INTEGER NOT NULL, project_id TEXT NOT NULL REFERENCES projects(id),"
        " PRIMARY KEY(token, position))",
    };
    // ADD COLUMN has no "IF NOT EXISTS" and would fail the second time; the version check under
    // the lock makes sure it runs once. Links made before this step get NULL in both columns,
    // which sharedPortfolio() reads as no expiry and not withdrawn.
    static const char *const secondVersion[] = {
        "ALTER TABLE links ADD COLUMN expires_ms INTEGER",
        "ALTER TABLE links ADD COLUMN revoked_ms INTEGER",
        "CREATE INDEX IF NOT EXISTS projects_by_change ON projects(org_id, updated_ms)",
        "CREATE INDEX IF NOT EXISTS access_codes_by_email ON access_codes(email)",
        "CREATE TABLE IF NOT EXISTS media(public_name TEXT PRIMARY KEY,"
        " file TEXT NOT NULL UNIQUE)",
        // Files that clients already know keep their addresses; only files that imports
        // name from now on get names of their own.
        "INSERT OR IGNORE INTO media(public_name, file) SELECT logo, logo FROM organizations"
        " WHERE logo <> '' AND logo NOT LIKE 'http://%'"
        " AND logo NOT LIKE 'https://%'",
        "INSERT OR IGNORE INTO media(public_name, file) SELECT logo, logo FROM projects"
        " WHERE logo <> '' AND logo NOT LIKE 'http://%'"
        " AND logo NOT LIKE 'https://%'",
        "INSERT OR IGNORE INTO media(public_name, file) SELECT video, video FROM projects"
        " WHERE video <> '' AND video NOT LIKE 'http://%'"
        " AND video NOT LIKE 'https://%'",
        "INSERT OR IGNORE INTO media(public_name, file) SELECT j.value, j.value"
        " FROM projects, json_each(projects.screenshots) AS j"
        " WHERE j.value <> '' AND j.value NOT LIKE 'http://%'"
        " AND j.value NOT LIKE 'https://%'",
        "INSERT OR IGNORE INTO settings(key, value) VALUES ('generation', 1)",
    };
    // Table changes and user_version are both covered by the transaction in SQLite, so they take
    // effect together or not at all.
    Transaction transaction(db, Transaction::Exclusive);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    // Read again under the lock: another process may have upgraded the file meanwhile.
    version = run(db, u"PRAGMA user_version"_qs);
    if (!version)
        return std::unexpected(version.error());
    // A file that was just created reports 0.
    const int current = version->next() ? version->value(0).toInt() : 0;
    // A newer layout may hold things these queries do not know, so the file is refused rather than
    // written to.
    if (current > schemaVersion)
        return std::unexpected(
            databaseError(u"the data folder was written by a newer vellora-server"_qs));
    // Another process finished the upgrade first. Nothing was written here, so the rollback in the
    // destructor undoes nothing.
    if (current == schemaVersion)
        return {};
    // Takes the array by reference so that its length is kept for the loop; the two lists may
    // differ in size. Statements go one by one because the SQLite driver executes a single
    // statement per query.
    const auto apply = [&](const auto &statements) -> std::expected<void, ServerError> {
        for (const char *statement : statements) {
            if (auto done = run(db, QString::fromLatin1(statement)); !done)
                return std::unexpected(done.error());
        }
        return {};
    };
    if (current < 1) {
        if (auto done = apply(firstVersion); !done)
            return done;
    }
    if (current < 2) {
        if (auto done = apply(secondVersion); !done)
            return done;
    }
    if (auto done = run(db, u"PRAGMA user_version = "_qs + QString::number(schemaVersion)); !done)
        return std::unexpected(done.error());
    return transaction.commit();
}

// Offers a new random key on each opening but returns the one that is stored, so only the first
// offer ever counts. With another key the lookup values of existing codes could no longer be
// matched.
std::expected<QByteArray, ServerError> PortfolioStore::indexKey()
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // INSERT OR IGNORE: two processes opening a fresh folder at once agree on one key.
    if (auto inserted
        = run(db, u"INSERT OR IGNORE INTO settings(key, value) VALUES ('code_index_key', ?)"_qs,
            { randomBytes(32) });
        !inserted)
        return std::unexpected(inserted.error());
    auto query = run(db, u"SELECT value FROM settings WHERE key = 'code_index_key'"_qs);
    if (!query)
        return std::unexpected(query.error());
    if (!query->next())
        return std::unexpected(databaseError(u"the access code key is missing"_qs));
    return query->value(0).toByteArray();
}

// Only the presence of the row counts; its value, sample or empty, matters to holdsSample().
std::expected<bool, ServerError> PortfolioStore::isInitialized()
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT 1 FROM settings WHERE key = 'initialized'"_qs);
    if (!query)
        return std::unexpected(query.error());
    return query->next();
}

// Replaces an earlier mark, so the last call decides what holdsSample() answers.
std::expected<void, ServerError> PortfolioStore::markInitialized(bool withSample)
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"INSERT OR REPLACE INTO settings(key, value) VALUES ('initialized', ?)"_qs,
        { withSample ? u"sample"_qs : u"empty"_qs });
    if (!query)
        return std::unexpected(query.error());
    return {};
}

// Also false when nothing has been marked yet, so it cannot tell an empty store from one that is
// not initialised.
std::expected<bool, ServerError> PortfolioStore::holdsSample()
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT value FROM settings WHERE key = 'initialized'"_qs);
    if (!query)
        return std::unexpected(query.error());
    return query->next() && query->value(0).toString() == u"sample"_qs;
}

// Adds or updates what the list names and deletes no organisation or project that it leaves out.
// Organisations are matched by name, projects by id or, without one, by name within the
// organisation. The first error returns early and the transaction rolls everything back, including
// organisations already handled.
std::expected<ImportSummary, ServerError> PortfolioStore::importOrganizations(
    const QList<ImportOrganization> &organizations)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // Exclusive, and the time taken only once no reader is inside: every change then
    // carries a time at or after any answer that did not include it.
    Transaction transaction(db, Transaction::Exclusive);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    const qint64 now = nowMs();
    ImportSummary summary;

    for (const ImportOrganization &incoming : organizations) {
        // Counts every organisation in the import, whether or not it changes anything.
        ++summary.organizations;
        auto existing = organizationWhere(u"name = ?"_qs, incoming.name);
        if (!existing)
            return std::unexpected(existing.error());
        // Done even when the organisation stays as it is; a file that already has a public name
        // keeps it.
        if (auto registered = registerMedia(incoming.logo); !registered)
            return std::unexpected(registered.error());
        QString orgId;
        if (*existing) {
            orgId = (*existing)->id;
            // updated_ms moves only on a real difference, because listing() takes a later stamp as
            // a change. The name needs no comparison, being what the row was found by.
            if ((*existing)->code != incoming.code || (*existing)->logo != incoming.logo) {
                auto updated = run(db,
                    u"UPDATE organizations SET code = ?, logo = ?, updated_ms = ? WHERE id = ?"_qs,
                    { nonNull(incoming.code), nonNull(incoming.logo), now, orgId });
                if (!updated)
                    return std::unexpected(updated.error());
            }
        } else {
            orgId = newId();
            // The count of existing rows serves as the next position: with two organisations
            // stored, the new one gets position 2 and is listed last.
            auto inserted = run(db,
                u"INSERT INTO organizations(id, code, name, logo, position, created_ms, "
                "updated_ms) VALUES (?, ?, ?, ?, (SELECT COUNT(*) FROM organizations), ?, ?)"_qs,
                { orgId, nonNull(incoming.code), incoming.name, nonNull(incoming.logo), now, now });
            if (!inserted)
                return std::unexpected(inserted.error());
        }

        // The place in the incoming list becomes the stored position, so reordering the import
        // reorders the listing.
        for (qsizetype position = 0; position < incoming.projects.size(); ++position) {
            const ImportProject &project = incoming.projects.at(position);
            // An id is looked up across all organisations, so that a clash can be reported below.
            // A name is looked up only in this one, and the lowest position wins when several
            // projects share it.
            auto found = project.id.isEmpty()
                ? run(db,
                    u"SELECT id, org_id, fingerprint, position FROM projects "
                    "WHERE org_id = ? AND name = ? ORDER BY position LIMIT 1"_qs,
                    { orgId, project.name })
                : run(db, u"SELECT id, org_id, fingerprint, position FROM projects WHERE id = ?"_qs,
                    { project.id });
            if (!found)
                return std::unexpected(found.error());
            QString projectId = project.id;
            bool isNew = true;
            if (found->next()) {
                // Can happen only for a project that came with an id. Going on would move the
                // other organisation's project over here, so the whole import is refused.
                if (found->value(1).toString() != orgId)
                    return std::unexpected(ServerError { ServerErrorKind::BadRequest,
                        u"project id "_qs + project.id + u" belongs to another organisation"_qs });
                projectId = found->value(0).toString();
                isNew = false;
                // Both must agree for the row to be left alone: a project moved from place 2 to
                // place 0 is rewritten although its content is the same. The fingerprint arrives
                // with the import and is not computed here, so a change it does not reflect would
                // not be stored.
                if (found->value(2).toString() == project.fingerprint
                    && found->value(3).toLongLong() == position) {
                    ++summary.unchanged;
                    continue;
                }
            }
            // An id from the import is kept even when no row has it yet; only a new project
            // without one gets a generated id.
            if (projectId.isEmpty())
                projectId = newId();
            // Registered in the same transaction as the project, so a listing never sees a stored
            // file name whose registration is still pending.
            for (const QString &reference :
                QStringList { project.logo, project.video } + project.screenshots) {
                if (auto registered = registerMedia(reference); !registered)
                    return std::unexpected(registered.error());
            }

            // The list is kept as a JSON array in one text column, "[]" when there are none;
            // projectsOf() parses it back.
            const QString screenshots
                = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(project.screenshots))
                                        .toJson(QJsonDocument::Compact));
            // The 17 values that INSERT and UPDATE share, in the column order of both statements:
            // organisation, position, 14 texts and the change time. A new column has to be added
            // at the same place here and in each statement.
            QVariantList values { orgId, position };
            for (const QString *field :
                { &project.name, &project.logo, &project.description, &project.duration,
                    &project.teamSize, &project.website, &project.video, &screenshots,
                    &project.iosAppStoreLink, &project.androidPlayStoreLink, &project.clientName,
                    &project.clientCountry, &project.status, &project.fingerprint })
                values.append(nonNull(*field));
            values.append(now);
            if (isNew) {
                // Version starts at 0, and the creation time comes from the import when it gives
                // one. The two extra values fill created_ms and id at the end.
                auto inserted = run(db,
                    u"INSERT INTO projects(org_id, position, name, logo, description, duration, "
                    "team_size, website, video, screenshots, ios_link, android_link, client_name, "
                    "client_country, status, fingerprint, updated_ms, version, created_ms, id) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"_qs,
                    values + QVariantList { project.createdMs.value_or(now), projectId });
                if (!inserted)
                    return std::unexpected(inserted.error());
                ++summary.added;
            } else {
                // created_ms is left alone, and the version grows by one with each rewrite. The
                // single extra value is the id of the WHERE clause.
                auto updated = run(db,
                    u"UPDATE projects SET org_id = ?, position = ?, name = ?, logo = ?, "
                    "description = ?, duration = ?, team_size = ?, website = ?, video = ?, "
                    "screenshots = ?, ios_link = ?, android_link = ?, client_name = ?, "
                    "client_country = ?, status = ?, fingerprint = ?, updated_ms = ?, "
                    "version = version + 1 WHERE id = ?"_qs,
                    values + QVariantList { projectId });
                if (!updated)
                    return std::unexpected(updated.error());
                ++summary.changed;
            }

            // The project's terms are rebuilt from scratch instead of compared. The terms
            // themselves stay, as other projects may use them.
            if (auto cleared
                = run(db, u"DELETE FROM project_terms WHERE project_id = ?"_qs, { projectId });
                !cleared)
                return std::unexpected(cleared.error());
            // projectsOf() recognises exactly these three names; it drops terms of any other kind.
            const std::pair<QString, QStringList> kinds[] = {
                { u"domain"_qs, project.domains },
                { u"platform"_qs, project.platforms },
                { u"technology"_qs, project.technologies },
            };
            for (const auto &[kind, titles] : kinds) {
                // Deduplicated before counting, so positions run from 0 without gaps within each
                // kind.
                const QStringList unique = deduplicated(titles);
                for (qsizetype i = 0; i < unique.size(); ++i) {
                    // When the organisation already has this title in this kind, the row is
                    // ignored and the new id goes unused.
                    if (auto term = run(db,
                            u"INSERT OR IGNORE INTO terms(id, org_id, kind, title, created_ms) "
                            "VALUES (?, ?, ?, ?, ?)"_qs,
                            { newId(), orgId, kind, unique.at(i), now });
                        !term)
                        return std::unexpected(term.error());
                    // Looks the term up by its title for that reason: the id in the table may be
                    // an older one than the one just generated.
                    if (auto link = run(db,
                            u"INSERT INTO project_terms(project_id, term_id, position) SELECT ?, "
                            "id, ? FROM terms WHERE org_id = ? AND kind = ? AND title = ?"_qs,
                            { projectId, i, orgId, kind, unique.at(i) });
                        !link)
                        return std::unexpected(link.error());
                }
            }
        }
    }
    // Even an import that changed nothing may have named media files differently.
    if (auto bumped = run(db, u"UPDATE settings SET value = value + 1 WHERE key = 'generation'"_qs);
        !bumped)
        return std::unexpected(bumped.error());
    if (auto committed = transaction.commit(); !committed)
        return std::unexpected(committed.error());
    return summary;
}

// Gives a file a public name once. The file column is unique, so for a file that is already
// registered the insert is ignored and the first name stays valid.
std::expected<void, ServerError> PortfolioStore::registerMedia(const QString &reference)
{
    // Web addresses are used as they are, and an empty text means there is no medium.
    if (reference.isEmpty() || MediaLibrary::isWebAddress(reference))
        return {};
    // Random, and with the file's type so that players and browsers know what they get.
    const QString suffix = QFileInfo(reference).suffix().toLower();
    // 32 hexadecimal digits and the lower-case suffix: "Home.PNG" gets a name ending in ".png", a
    // file without a suffix gets the digits alone.
    const QString publicName = QString::fromLatin1(randomBytes(16).toHex())
        + (suffix.isEmpty() ? QString() : u"."_qs + suffix);
    auto inserted = run(QSqlDatabase::database(m_connectionName, false),
        u"INSERT OR IGNORE INTO media(public_name, file) VALUES (?, ?)"_qs,
        { publicName, reference });
    if (!inserted)
        return std::unexpected(inserted.error());
    return {};
}

// Maps the stored file to its public name, for all organisations at once. mediaFile() goes the
// other way.
std::expected<MediaNames, ServerError> PortfolioStore::mediaNames()
{
    auto query = run(
        QSqlDatabase::database(m_connectionName, false), u"SELECT file, public_name FROM media"_qs);
    if (!query)
        return std::unexpected(query.error());
    MediaNames names;
    while (query->next())
        names.insert(query->value(0).toString(), query->value(1).toString());
    return names;
}

// Two layers of result: an error means the query failed, an empty optional that no file has this
// public name.
std::expected<std::optional<QString>, ServerError> PortfolioStore::mediaFile(
    const QString &publicName)
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT file FROM media WHERE public_name = ?"_qs, { publicName });
    if (!query)
        return std::unexpected(query.error());
    if (!query->next())
        return std::optional<QString>();
    return query->value(0).toString();
}

// The condition becomes part of the SQL text, so it must be a constant from this file with exactly
// one question mark; anything from outside goes into the value, which is bound. Only the first
// match is read, which suffices for the unique id and name columns.
std::expected<std::optional<Organization>, ServerError> PortfolioStore::organizationWhere(
    const QString &condition, const QVariant &value)
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT "_qs + organizationColumns + u" FROM organizations WHERE "_qs + condition,
        { value });
    if (!query)
        return std::unexpected(query.error());
    if (!query->next())
        return std::optional<Organization>();
    return organizationFrom(*query);
}

std::expected<std::optional<Organization>, ServerError> PortfolioStore::organizationByName(
    const QString &name)
{
    return organizationWhere(u"name = ?"_qs, name);
}

// The one with the lowest position, which is the order organizations() sorts by; an empty optional
// when there is none.
std::expected<std::optional<Organization>, ServerError> PortfolioStore::firstOrganization()
{
    auto all = organizations();
    if (!all)
        return std::unexpected(all.error());
    if (all->isEmpty())
        return std::optional<Organization>();
    return all->first();
}

// The name settles the order when two organisations have the same position.
std::expected<QList<Organization>, ServerError> PortfolioStore::organizations()
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT "_qs + organizationColumns + u" FROM organizations ORDER BY position, name"_qs);
    if (!query)
        return std::unexpected(query.error());
    QList<Organization> result;
    while (query->next())
        result.append(organizationFrom(*query));
    return result;
}

// Trims the ends and raises the letters, so " ab2c " becomes "AB2C". Spaces or hyphens inside a
// code stay and make it a different one.
QString PortfolioStore::normalizeCode(const QString &code)
{
    return code.trimmed().toUpper();
}

// Checks the form only: 22 characters of the URL variant of base64, as createLink() makes them. It
// says nothing about whether the link exists, but spares the database a query for malformed input.
bool PortfolioStore::isLinkToken(const QString &token)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{22}$"_qs);
    return pattern.match(token).hasMatch();
}

// A keyed hash that is the same every time for the same code, so the unique index finds the row at
// once. The salted hash cannot serve for that, as each row has its own salt.
std::expected<QString, ServerError> PortfolioStore::codeLookup(const QString &normalizedCode)
{
    // open() loads the key. Without this check a missing key would look like an unknown code
    // instead of an error.
    if (m_indexKey.isEmpty())
        return std::unexpected(databaseError(u"the access code key is missing"_qs));
    return QString::fromLatin1(QMessageAuthenticationCode::hash(
        normalizedCode.toUtf8(), m_indexKey, QCryptographicHash::Sha256)
                                   .toHex());
}

// The returned text is the only copy of the code; the table keeps just the lookup value, the salt
// and the hash, so it cannot be shown again later.
std::expected<QString, ServerError> PortfolioStore::addAccessCode(
    const QString &orgId, const QString &email)
{
    const QString code = newCode();
    auto lookup = codeLookup(code);
    if (!lookup)
        return std::unexpected(lookup.error());
    const QByteArray salt = randomBytes(16);
    // Must stay the same normalisation as in revokeAccessCodesByEmail(), which compares with the
    // stored text.
    const QString normalizedEmail = email.trimmed().toCaseFolded();
    // An empty address is stored as NULL. An unknown organisation is refused by the foreign key
    // and comes back as a database error.
    auto inserted = run(QSqlDatabase::database(m_connectionName, false),
        u"INSERT INTO access_codes(org_id, lookup, salt, hash, email, created_ms) "
        "VALUES (?, ?, ?, ?, ?, ?)"_qs,
        { orgId, *lookup, salt, codeHash(salt, code),
            normalizedEmail.isEmpty() ? QVariant() : QVariant(normalizedEmail), nowMs() });
    if (!inserted)
        return std::unexpected(inserted.error());
    return code;
}

// Finds the row by the keyed lookup, then confirms it against the salted hash. Empty input, an
// unknown code and a revoked one all give the same empty optional; an error means that the
// database failed.
std::expected<std::optional<AccessCode>, ServerError> PortfolioStore::findAccessCode(
    const QString &code)
{
    const QString normalized = normalizeCode(code);
    if (normalized.isEmpty())
        return std::optional<AccessCode>();
    auto lookup = codeLookup(normalized);
    if (!lookup)
        return std::unexpected(lookup.error());
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT id, org_id, salt, hash, email FROM access_codes "
        "WHERE lookup = ? AND revoked_ms IS NULL"_qs,
        { *lookup });
    if (!query)
        return std::unexpected(query.error());
    if (!query->next())
        return std::optional<AccessCode>();
    // Normally agrees whenever the lookup did; it fails if the stored hash does not belong to the
    // code.
    if (!constantTimeEqual(
            codeHash(query->value(2).toByteArray(), normalized), query->value(3).toByteArray()))
        return std::optional<AccessCode>();
    return AccessCode { query->value(0).toLongLong(), query->value(1).toString(),
        nullToEmpty(query->value(4)) };
}

// Returns the number of codes revoked: 1, or 0 when the code is unknown or already revoked.
std::expected<int, ServerError> PortfolioStore::revokeAccessCode(const QString &code)
{
    auto found = findAccessCode(code);
    if (!found)
        return std::unexpected(found.error());
    if (!*found)
        return 0;
    return revokeAccessCodeById((*found)->id);
}

// A revoked code keeps the time of its first revocation, and a second call returns 0. Links made
// with the code end as well, since sharedPortfolio() looks at the code's revoked_ms.
std::expected<int, ServerError> PortfolioStore::revokeAccessCodeById(qint64 id)
{
    auto updated = run(QSqlDatabase::database(m_connectionName, false),
        u"UPDATE access_codes SET revoked_ms = ? WHERE id = ? AND revoked_ms IS NULL"_qs,
        { nowMs(), id });
    if (!updated)
        return std::unexpected(updated.error());
    return updated->numRowsAffected();
}

// One address may have several codes; all that are still valid are revoked with the same statement
// and counted.
std::expected<int, ServerError> PortfolioStore::revokeAccessCodesByEmail(const QString &email)
{
    const QString normalized = email.trimmed().toCaseFolded();
    // Codes without an address hold NULL, so an empty address means no code rather than all of
    // those.
    if (normalized.isEmpty())
        return 0;
    auto updated = run(QSqlDatabase::database(m_connectionName, false),
        u"UPDATE access_codes SET revoked_ms = ? WHERE email = ? AND revoked_ms IS NULL"_qs,
        { nowMs(), normalized });
    if (!updated)
        return std::unexpected(updated.error());
    return updated->numRowsAffected();
}

// Revoked codes are included, with their revocation time. Neither the code nor its hashes are
// read, so records are told apart by id.
std::expected<QList<CodeRecord>, ServerError> PortfolioStore::accessCodes()
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT c.id, o.name, c.email, c.created_ms, c.last_seen_ms, c.revoked_ms "
        "FROM access_codes c JOIN organizations o ON o.id = c.org_id ORDER BY c.id"_qs);
    if (!query)
        return std::unexpected(query.error());
    // Keeps "never" apart from time 0, which a plain conversion of NULL would give.
    const auto optionalTime = [](const QVariant &value) {
        return value.isNull() ? std::nullopt : std::optional<qint64>(value.toLongLong());
    };
    QList<CodeRecord> codes;
    while (query->next()) {
        codes.append(CodeRecord { query->value(0).toLongLong(), query->value(1).toString(),
            nullToEmpty(query->value(2)), query->value(3).toLongLong(),
            optionalTime(query->value(4)), optionalTime(query->value(5)) });
    }
    return codes;
}

std::expected<void, ServerError> PortfolioStore::recordUse(qint64 codeId, const QString &deviceId)
{
    // At most one write a minute per code, unless the device changed: every
    // synchronisation comes here, and a write makes it wait for the disk.
    const qint64 now = nowMs();
    // NULL stands for no device given: COALESCE then keeps the device already stored, and the
    // device test below is skipped.
    const QVariant device = deviceId.isEmpty() ? QVariant() : QVariant(deviceId);
    // With the last use 30 seconds ago, the same device writes nothing and a different one writes
    // at once; after more than 60 seconds either does. IS NOT also compares NULL, so the first
    // device ever named counts as a change. No matching row is not an error.
    auto updated = run(QSqlDatabase::database(m_connectionName, false),
        u"UPDATE access_codes SET last_device_id = COALESCE(?, last_device_id), "
        "last_seen_ms = ? WHERE id = ? AND (last_seen_ms IS NULL OR last_seen_ms < ? "
        "OR (? IS NOT NULL AND last_device_id IS NOT ?))"_qs,
        { device, now, codeId, now - 60000, device, device });
    if (!updated)
        return std::unexpected(updated.error());
    return {};
}

// Reads the projects, then the terms, then the pairs, and joins them in memory. It opens no
// transaction itself; listing() and sharedPortfolio() call it inside theirs, so that the three
// queries see the same state.
std::expected<QList<Project>, ServerError> PortfolioStore::projectsOf(
    const QString &orgId, const std::optional<QStringList> &onlyIds)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // Creation time and id settle equal positions, so the order is the same on each call.
    auto query = run(db,
        u"SELECT id, name, logo, description, duration, team_size, website, video, screenshots, "
        "ios_link, android_link, client_name, client_country, status, created_ms, updated_ms, "
        "version FROM projects WHERE org_id = ? ORDER BY position, created_ms, id"_qs,
        { orgId });
    if (!query)
        return std::unexpected(query.error());
    QList<Project> projects;
    // From project id to its index in the list, used to attach terms and to pick out the chosen
    // ids.
    QHash<QString, qsizetype> indexById;
    while (query->next()) {
        Project project;
        project.id = query->value(0).toString();
        project.name = query->value(1).toString();
        project.logo = query->value(2).toString();
        project.description = query->value(3).toString();
        project.duration = query->value(4).toString();
        project.teamSize = query->value(5).toString();
        project.website = query->value(6).toString();
        project.video = query->value(7).toString();
        // Text that is not a JSON array parses to an empty one, so the project then simply has no
        // screenshots.
        for (const QJsonValue &shot :
            QJsonDocument::fromJson(query->value(8).toString().toUtf8()).array())
            project.screenshots.append(shot.toString());
        project.iosAppStoreLink = query->value(9).toString();
        project.androidPlayStoreLink = query->value(10).toString();
        project.clientName = query->value(11).toString();
        project.clientCountry = query->value(12).toString();
        project.status = query->value(13).toString();
        project.createdMs = query->value(14).toLongLong();
        project.updatedMs = query->value(15).toLongLong();
        project.version = query->value(16).toInt();
        // Taken before the append, while the size is still the index this project is about to get.
        indexById.insert(project.id, projects.size());
        projects.append(project);
    }

    // The organisation's few terms once, then only which project has which: the join
    // with a sort over every pair cost more than all the rest of the listing's reading.
    auto termRows
        = run(db, u"SELECT id, kind, title, created_ms FROM terms WHERE org_id = ?"_qs, { orgId });
    if (!termRows)
        return std::unexpected(termRows.error());
    // The first three values are indexes into the lists below, so they must stay 0 to 2 in this
    // order, with Other last.
    enum Kind { Domain, Platform, Technology, Other };
    QHash<QString, std::pair<Term, Kind>> termsById;
    while (termRows->next()) {
        const Term term { termRows->value(0).toString(), termRows->value(1).toString(),
            termRows->value(2).toString(), termRows->value(3).toLongLong() };
        const Kind kind = term.kind == u"domain"_qs ? Domain
            : term.kind == u"platform"_qs           ? Platform
            : term.kind == u"technology"_qs         ? Technology
                                                    : Other;
        termsById.insert(term.id, { term, kind });
    }
    auto pairs = run(db,
        u"SELECT project_id, term_id, position FROM project_terms WHERE project_id IN "
        "(SELECT id FROM projects WHERE org_id = ?)"_qs,
        { orgId });
    if (!pairs)
        return std::unexpected(pairs.error());
    // Positions count within each kind; lists are put in that order afterwards.
    QList<std::array<QList<std::pair<int, Term>>, 3>> placed(projects.size());
    while (pairs->next()) {
        const auto index = indexById.value(pairs->value(0).toString(), -1);
        const auto found = termsById.constFind(pairs->value(1).toString());
        // Other has no list, so it must be left out before it is used as an index. A pair whose
        // project or term was not read above is skipped too.
        if (index < 0 || found == termsById.cend() || found->second == Other)
            continue;
        placed[index][found->second].append({ pairs->value(2).toInt(), found->first });
    }
    for (qsizetype i = 0; i < projects.size(); ++i) {
        // Same order as Kind: domains, platforms, technologies.
        QList<Term> *lists[]
            = { &projects[i].domains, &projects[i].platforms, &projects[i].technologies };
        for (int kind = 0; kind < 3; ++kind) {
            auto &entries = placed[i][kind];
            // The pairs were read without ORDER BY, so their order is undefined until now.
            std::sort(entries.begin(), entries.end(),
                [](const auto &a, const auto &b) { return a.first < b.first; });
            lists[kind]->reserve(entries.size());
            for (const auto &entry : std::as_const(entries))
                lists[kind]->append(entry.second);
        }
    }

    if (!onlyIds)
        return projects;
    QList<Project> chosen;
    // Follows the order of the given ids, not the stored positions, and silently leaves out ids
    // that are not this organisation's. The choice is made only after all its projects have been
    // read.
    for (const QString &id : *onlyIds) {
        const auto index = indexById.value(id, -1);
        if (index >= 0)
            chosen.append(projects.at(index));
    }
    return chosen;
}

// Without a usable "since" the answer stays at changed = true. The callback gets the change stamp
// and decides whether projects and media names are read at all; when it declines or is not set,
// the result carries neither.
std::expected<Listing, ServerError> PortfolioStore::listing(const QString &orgId,
    std::optional<qint64> since, const std::function<bool(qint64 stamp)> &wantsProjects)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    Transaction transaction(db, Transaction::Read);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    auto organization = organizationWhere(u"id = ?"_qs, orgId);
    if (!organization)
        return std::unexpected(organization.error());
    if (!*organization)
        return std::unexpected(databaseError(u"the organisation of an access code is missing"_qs));
    // Taken while this read holds the database: a writer can only stamp its changes later.
    Listing result { **organization, 0, true, nowMs(), std::nullopt, {} };

    auto generation = run(db, u"SELECT value FROM settings WHERE key = 'generation'"_qs);
    if (!generation)
        return std::unexpected(generation.error());
    // importOrganizations() raises this number with every import, even one that changed no
    // project. 0 means that the row is missing.
    result.changeStamp = generation->next() ? generation->value(0).toLongLong() : 0;

    // A time from the future (a reset server, another clock) cannot be trusted.
    if (since && *since <= result.serverTimeMs) {
        auto latest
            = run(db, u"SELECT MAX(updated_ms) FROM projects WHERE org_id = ?"_qs, { orgId });
        if (!latest)
            return std::unexpected(latest.error());
        // MAX over no projects still returns one row, holding NULL, which becomes 0; the
        // organisation's own stamp then decides. With a latest change at 1000, a "since" of 1000
        // counts as changed and 1001 does not.
        const qint64 projectChange = latest->next() ? latest->value(0).toLongLong() : 0;
        // At or after: a change made in the same millisecond as the last answer counts.
        result.changed = std::max(projectChange, result.organization.updatedMs) >= *since;
    }
    if (wantsProjects && wantsProjects(result.changeStamp)) {
        auto projects = projectsOf(orgId);
        if (!projects)
            return std::unexpected(projects.error());
        // Read in the same transaction as the projects, so the names fit the files those refer to.
        auto names = mediaNames();
        if (!names)
            return std::unexpected(names.error());
        result.projects = std::move(*projects);
        result.mediaNames = std::move(*names);
    }
    if (auto committed = transaction.commit(); !committed)
        return std::unexpected(committed.error());
    return result;
}

std::expected<QString, ServerError> PortfolioStore::createLink(
    const AccessCode &code, const QStringList &projectIds, std::optional<qint64> expiresMs)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // Repeated ids are dropped and the order is kept, as it becomes the order on the page. An
    // empty choice is refused before the write lock is taken.
    const QStringList ids = deduplicated(projectIds);
    if (ids.isEmpty())
        return std::unexpected(
            ServerError { ServerErrorKind::BadRequest, u"Choose at least one project"_qs });

    // Holds the write lock from the check of the ids to the inserts, so no other process can
    // change the projects in between.
    Transaction transaction(db, Transaction::Write);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    auto known = run(db, u"SELECT id FROM projects WHERE org_id = ?"_qs, { code.orgId });
    if (!known)
        return std::unexpected(known.error());
    QSet<QString> ownIds;
    while (known->next())
        ownIds.insert(known->value(0).toString());
    for (const QString &id : ids) {
        // Another organisation's project reads exactly like one that does not exist.
        if (!ownIds.contains(id))
            return std::unexpected(
                ServerError { ServerErrorKind::BadRequest, u"Unknown project: "_qs + id.left(64) });
    }

    // 16 bytes encode to 24 characters, two of them padding; without those, 22 remain. The URL
    // variant uses - and _ so that the token fits into a path unescaped.
    const QString token = QString::fromLatin1(
        randomBytes(linkTokenBytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The links row has to come first, as the foreign key of link_projects points to it. No expiry
    // is stored as NULL; a time already past is accepted, and sharedPortfolio() then reports the
    // link as expired from the start.
    if (auto inserted = run(db,
            u"INSERT INTO links(token, org_id, code_id, created_ms, expires_ms) "
            "VALUES (?, ?, ?, ?, ?)"_qs,
            { token, code.orgId, code.id, nowMs(), expiresMs ? QVariant(*expiresMs) : QVariant() });
        !inserted)
        return std::unexpected(inserted.error());
    // The index becomes the position by which sharedPortfolio() sorts.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (auto inserted
            = run(db, u"INSERT INTO link_projects(token, position, project_id) VALUES (?, ?, ?)"_qs,
                { token, i, ids.at(i) });
            !inserted)
            return std::unexpected(inserted.error());
    }
    if (auto committed = transaction.commit(); !committed)
        return std::unexpected(committed.error());
    return token;
}

// A link holds project ids, not copies, so the page shows the projects as they are now. Expiry and
// withdrawal have error kinds of their own; a malformed token and an unknown one both read as not
// found.
std::expected<SharedPortfolio, ServerError> PortfolioStore::sharedPortfolio(const QString &token)
{
    const auto notFound = [] {
        return std::unexpected(ServerError { ServerErrorKind::NotFound, u"No such link"_qs });
    };
    if (!isLinkToken(token))
        return notFound();
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    Transaction transaction(db, Transaction::Read);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    // A left join, because code_id may be NULL: such a link still yields a row, and the code's
    // revoked_ms is then NULL, which counts as not revoked.
    auto link = run(db,
        u"SELECT l.org_id, l.expires_ms, l.revoked_ms, c.revoked_ms FROM links l "
        "LEFT JOIN access_codes c ON c.id = l.code_id WHERE l.token = ?"_qs,
        { token });
    if (!link)
        return std::unexpected(link.error());
    if (!link->next())
        return notFound();
    const QString orgId = link->value(0).toString();
    // The link ends in the very millisecond of its expiry. NULL means it does not expire.
    const bool expired = !link->value(1).isNull() && link->value(1).toLongLong() <= nowMs();
    // Withdrawn covers a link revoked itself and one whose access code was revoked. A link that is
    // both expired and withdrawn is reported as expired.
    if (expired || !link->value(2).isNull() || !link->value(3).isNull())
        return std::unexpected(expired
                ? ServerError { ServerErrorKind::Expired, u"The link has expired"_qs }
                : ServerError { ServerErrorKind::Withdrawn, u"The link was withdrawn"_qs });
    auto organization = organizationWhere(u"id = ?"_qs, orgId);
    if (!organization)
        return std::unexpected(organization.error());
    if (!*organization)
        return notFound();

    auto chosen = run(db,
        u"SELECT project_id FROM link_projects WHERE token = ? ORDER BY position"_qs, { token });
    if (!chosen)
        return std::unexpected(chosen.error());
    QStringList ids;
    while (chosen->next())
        ids.append(chosen->value(0).toString());
    // Passing the ids keeps the order chosen for the link.
    auto projects = projectsOf(orgId, ids);
    if (!projects)
        return std::unexpected(projects.error());
    auto names = mediaNames();
    if (!names)
        return std::unexpected(names.error());
    (void)transaction.commit();
    return SharedPortfolio { **organization, *projects, *names };
}

// True only when this call withdrew the link; a malformed or unknown token and a link already
// withdrawn give false. The row stays, so that sharedPortfolio() can still tell a withdrawn link
// from one that never existed.
std::expected<bool, ServerError> PortfolioStore::revokeLink(const QString &token)
{
    if (!isLinkToken(token))
        return false;
    auto updated = run(QSqlDatabase::database(m_connectionName, false),
        u"UPDATE links SET revoked_ms = ? WHERE token = ? AND revoked_ms IS NULL"_qs,
        { nowMs(), token });
    if (!updated)
        return std::unexpected(updated.error());
    return updated->numRowsAffected() > 0;
}

} // namespace vellora::server
