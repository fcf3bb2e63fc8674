#include "portfolio_store.h"

#include <QCryptographicHash>
#include <QDateTime>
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

namespace vellora::server {

namespace {

constexpr int schemaVersion = 1;
// No 0/O or 1/I, so a code read aloud or copied by hand comes through intact.
constexpr char codeAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr int codeLength = 20; // 100 random bits
constexpr int linkTokenBytes = 16; // 128 random bits

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// Identifiers look like the 24-digit hexadecimal ones that clients are used to.
QString newId()
{
    return QString::fromLatin1(randomBytes(12).toHex());
}

QString newCode()
{
    QString code;
    code.reserve(codeLength);
    const int size = int(sizeof(codeAlphabet)) - 1;
    for (int i = 0; i < codeLength; ++i)
        code.append(QLatin1Char(codeAlphabet[QRandomGenerator::system()->bounded(size)]));
    return code;
}

QByteArray codeHash(const QByteArray &salt, const QString &normalizedCode)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(normalizedCode.toUtf8());
    return hash.result();
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

QString sqlError(const QSqlQuery &query)
{
    return u"database error: "_qs + query.lastError().text();
}

std::expected<QSqlQuery, QString> run(
    const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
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
    enum Mode { Read, Write, Exclusive };

    // Write takes the write lock at once: a read lock upgraded later could fail at once
    // instead of waiting when another process writes.
    Transaction(const QSqlDatabase &db, Mode mode)
        : m_db(db)
    {
        static const QString statements[]
            = { u"BEGIN"_qs, u"BEGIN IMMEDIATE"_qs, u"BEGIN EXCLUSIVE"_qs };
        auto begun = run(m_db, statements[mode]);
        if (!begun)
            m_error = begun.error();
    }
    ~Transaction()
    {
        if (m_error.isEmpty() && !m_done)
            (void)run(m_db, u"ROLLBACK"_qs);
    }
    Q_DISABLE_COPY_MOVE(Transaction)

    const QString &error() const { return m_error; }
    std::expected<void, QString> commit()
    {
        m_done = true;
        auto committed = run(m_db, u"COMMIT"_qs);
        if (!committed) {
            (void)run(m_db, u"ROLLBACK"_qs);
            return std::unexpected(committed.error());
        }
        return {};
    }

private:
    QSqlDatabase m_db;
    QString m_error;
    bool m_done = false;
};

// Qt SQL binds a null QString as NULL; the text columns hold "" for "none".
QString nonNull(const QString &text)
{
    return text.isNull() ? u""_qs : text;
}

QString nullToEmpty(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

Organization organizationFrom(const QSqlQuery &query)
{
    return Organization { query.value(0).toString(), query.value(1).toString(),
        query.value(2).toString(), query.value(3).toString(), query.value(4).toLongLong(),
        query.value(5).toLongLong() };
}

const QString organizationColumns = u"id, code, name, logo, created_ms, updated_ms"_qs;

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

PortfolioStore::PortfolioStore(const QString &connectionName)
    : m_connectionName(connectionName)
{
}

PortfolioStore::~PortfolioStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::expected<std::unique_ptr<PortfolioStore>, QString> PortfolioStore::open(
    const QString &filePath)
{
    const QString name = u"vellora-server-"_qs + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<PortfolioStore> store(new PortfolioStore(name));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name);
        if (!db.isValid())
            return std::unexpected(u"the SQLite driver of Qt SQL is not installed"_qs);
        db.setDatabaseName(filePath);
        // The command-line tools write while the server runs; they wait for each other.
        db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=10000"_qs);
        if (!db.open())
            return std::unexpected(
                u"cannot open "_qs + filePath + u": "_qs + db.lastError().text());
    }
    if (auto created = store->createSchema(); !created)
        return std::unexpected(created.error());
    if (auto key = store->indexKey(); !key)
        return std::unexpected(key.error());
    else
        store->m_indexKey = *key;
    return store;
}

std::expected<void, QString> PortfolioStore::createSchema()
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (auto pragma = run(db, u"PRAGMA foreign_keys = ON"_qs); !pragma)
        return std::unexpected(pragma.error());
    auto version = run(db, u"PRAGMA user_version"_qs);
    if (!version)
        return std::unexpected(version.error());
    const int current = version->next() ? version->value(0).toInt() : 0;
    if (current > schemaVersion)
        return std::unexpected(u"the data folder was written by a newer vellora-server"_qs);
    if (current == schemaVersion)
        return {};

    static const char *const statements[] = {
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
    Transaction transaction(db, Transaction::Exclusive);
    if (!transaction.error().isEmpty())
        return std::unexpected(transaction.error());
    for (const char *statement : statements) {
        if (auto done = run(db, QString::fromLatin1(statement)); !done)
            return std::unexpected(done.error());
    }
    if (auto done = run(db, u"PRAGMA user_version = "_qs + QString::number(schemaVersion)); !done)
        return std::unexpected(done.error());
    return transaction.commit();
}

std::expected<QByteArray, QString> PortfolioStore::indexKey()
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
        return std::unexpected(u"the access code key is missing"_qs);
    return query->value(0).toByteArray();
}

std::expected<bool, QString> PortfolioStore::isInitialized()
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT 1 FROM settings WHERE key = 'initialized'"_qs);
    if (!query)
        return std::unexpected(query.error());
    return query->next();
}

std::expected<void, QString> PortfolioStore::markInitialized(bool withSample)
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"INSERT OR REPLACE INTO settings(key, value) VALUES ('initialized', ?)"_qs,
        { withSample ? u"sample"_qs : u"empty"_qs });
    if (!query)
        return std::unexpected(query.error());
    return {};
}

std::expected<bool, QString> PortfolioStore::holdsSample()
{
    auto query = run(QSqlDatabase::database(m_connectionName, false),
        u"SELECT value FROM settings WHERE key = 'initialized'"_qs);
    if (!query)
        return std::unexpected(query.error());
    return query->next() && query->value(0).toString() == u"sample"_qs;
}

std::expected<ImportSummary, QString> PortfolioStore::importOrganizations(
    const QList<ImportOrganization> &organizations)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // Exclusive, and the time taken only once no reader is inside: every change then
    // carries a time at or after any answer that did not include it.
    Transaction transaction(db, Transaction::Exclusive);
    if (!transaction.error().isEmpty())
        return std::unexpected(transaction.error());
    const qint64 now = nowMs();
    ImportSummary summary;

    for (const ImportOrganization &incoming : organizations) {
        ++summary.organizations;
        auto existing = organizationWhere(u"name = ?"_qs, incoming.name);
        if (!existing)
            return std::unexpected(existing.error());
        QString orgId;
        if (*existing) {
            orgId = (*existing)->id;
            if ((*existing)->code != incoming.code || (*existing)->logo != incoming.logo) {
                auto updated = run(db,
                    u"UPDATE organizations SET code = ?, logo = ?, updated_ms = ? WHERE id = ?"_qs,
                    { nonNull(incoming.code), nonNull(incoming.logo), now, orgId });
                if (!updated)
                    return std::unexpected(updated.error());
            }
        } else {
            orgId = newId();
            auto inserted = run(db,
                u"INSERT INTO organizations(id, code, name, logo, position, created_ms, "
                "updated_ms) VALUES (?, ?, ?, ?, (SELECT COUNT(*) FROM organizations), ?, ?)"_qs,
                { orgId, nonNull(incoming.code), incoming.name, nonNull(incoming.logo), now, now });
            if (!inserted)
                return std::unexpected(inserted.error());
        }

        for (qsizetype position = 0; position < incoming.projects.size(); ++position) {
            const ImportProject &project = incoming.projects.at(position);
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
                if (found->value(1).toString() != orgId)
                    return std::unexpected(
                        u"project id "_qs + project.id + u" belongs to another organisation"_qs);
                projectId = found->value(0).toString();
                isNew = false;
                if (found->value(2).toString() == project.fingerprint
                    && found->value(3).toLongLong() == position) {
                    ++summary.unchanged;
                    continue;
                }
            }
            if (projectId.isEmpty())
                projectId = newId();

            const QString screenshots
                = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(project.screenshots))
                                        .toJson(QJsonDocument::Compact));
            QVariantList values { orgId, position };
            for (const QString *field :
                { &project.name, &project.logo, &project.description, &project.duration,
                    &project.teamSize, &project.website, &project.video, &screenshots,
                    &project.iosAppStoreLink, &project.androidPlayStoreLink, &project.clientName,
                    &project.clientCountry, &project.status, &project.fingerprint })
                values.append(nonNull(*field));
            values.append(now);
            if (isNew) {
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

            if (auto cleared
                = run(db, u"DELETE FROM project_terms WHERE project_id = ?"_qs, { projectId });
                !cleared)
                return std::unexpected(cleared.error());
            const std::pair<QString, QStringList> kinds[] = {
                { u"domain"_qs, project.domains },
                { u"platform"_qs, project.platforms },
                { u"technology"_qs, project.technologies },
            };
            for (const auto &[kind, titles] : kinds) {
                const QStringList unique = deduplicated(titles);
                for (qsizetype i = 0; i < unique.size(); ++i) {
                    if (auto term = run(db,
                            u"INSERT OR IGNORE INTO terms(id, org_id, kind, title, created_ms) "
                            "VALUES (?, ?, ?, ?, ?)"_qs,
                            { newId(), orgId, kind, unique.at(i), now });
                        !term)
                        return std::unexpected(term.error());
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
    if (auto committed = transaction.commit(); !committed)
        return std::unexpected(committed.error());
    return summary;
}

std::expected<std::optional<Organization>, QString> PortfolioStore::organizationWhere(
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

std::expected<std::optional<Organization>, QString> PortfolioStore::organizationByName(
    const QString &name)
{
    return organizationWhere(u"name = ?"_qs, name);
}

std::expected<std::optional<Organization>, QString> PortfolioStore::firstOrganization()
{
    auto all = organizations();
    if (!all)
        return std::unexpected(all.error());
    if (all->isEmpty())
        return std::optional<Organization>();
    return all->first();
}

std::expected<QList<Organization>, QString> PortfolioStore::organizations()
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

QString PortfolioStore::normalizeCode(const QString &code)
{
    return code.trimmed().toUpper();
}

bool PortfolioStore::isLinkToken(const QString &token)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{22}$"_qs);
    return pattern.match(token).hasMatch();
}

std::expected<QString, QString> PortfolioStore::codeLookup(const QString &normalizedCode)
{
    if (m_indexKey.isEmpty())
        return std::unexpected(u"the access code key is missing"_qs);
    return QString::fromLatin1(QMessageAuthenticationCode::hash(
        normalizedCode.toUtf8(), m_indexKey, QCryptographicHash::Sha256)
                                   .toHex());
}

std::expected<QString, QString> PortfolioStore::addAccessCode(
    const QString &orgId, const QString &email)
{
    const QString code = newCode();
    auto lookup = codeLookup(code);
    if (!lookup)
        return std::unexpected(lookup.error());
    const QByteArray salt = randomBytes(16);
    const QString normalizedEmail = email.trimmed().toCaseFolded();
    auto inserted = run(QSqlDatabase::database(m_connectionName, false),
        u"INSERT INTO access_codes(org_id, lookup, salt, hash, email, created_ms) "
        "VALUES (?, ?, ?, ?, ?, ?)"_qs,
        { orgId, *lookup, salt, codeHash(salt, code),
            normalizedEmail.isEmpty() ? QVariant() : QVariant(normalizedEmail), nowMs() });
    if (!inserted)
        return std::unexpected(inserted.error());
    return code;
}

std::expected<std::optional<AccessCode>, QString> PortfolioStore::findAccessCode(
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
    if (!constantTimeEqual(
            codeHash(query->value(2).toByteArray(), normalized), query->value(3).toByteArray()))
        return std::optional<AccessCode>();
    return AccessCode { query->value(0).toLongLong(), query->value(1).toString(),
        nullToEmpty(query->value(4)) };
}

std::expected<bool, QString> PortfolioStore::revokeAccessCode(const QString &code)
{
    auto found = findAccessCode(code);
    if (!found)
        return std::unexpected(found.error());
    if (!*found)
        return false;
    auto updated = run(QSqlDatabase::database(m_connectionName, false),
        u"UPDATE access_codes SET revoked_ms = ? WHERE id = ?"_qs, { nowMs(), (*found)->id });
    if (!updated)
        return std::unexpected(updated.error());
    return true;
}

std::expected<void, QString> PortfolioStore::recordDevice(qint64 codeId, const QString &deviceId)
{
    auto updated = run(QSqlDatabase::database(m_connectionName, false),
        u"UPDATE access_codes SET last_device_id = ?, last_seen_ms = ? WHERE id = ?"_qs,
        { deviceId, nowMs(), codeId });
    if (!updated)
        return std::unexpected(updated.error());
    return {};
}

std::expected<QList<Project>, QString> PortfolioStore::projectsOf(
    const QString &orgId, const std::optional<QStringList> &onlyIds)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    auto query = run(db,
        u"SELECT id, name, logo, description, duration, team_size, website, video, screenshots, "
        "ios_link, android_link, client_name, client_country, status, created_ms, updated_ms, "
        "version FROM projects WHERE org_id = ? ORDER BY position, created_ms, id"_qs,
        { orgId });
    if (!query)
        return std::unexpected(query.error());
    QList<Project> projects;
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
        indexById.insert(project.id, projects.size());
        projects.append(project);
    }

    auto terms = run(db,
        u"SELECT pt.project_id, t.id, t.kind, t.title, t.created_ms FROM project_terms pt "
        "JOIN terms t ON t.id = pt.term_id JOIN projects p ON p.id = pt.project_id "
        "WHERE p.org_id = ? ORDER BY pt.project_id, t.kind, pt.position"_qs,
        { orgId });
    if (!terms)
        return std::unexpected(terms.error());
    while (terms->next()) {
        const auto index = indexById.value(terms->value(0).toString(), -1);
        if (index < 0)
            continue;
        Project &project = projects[index];
        const Term term { terms->value(1).toString(), terms->value(2).toString(),
            terms->value(3).toString(), terms->value(4).toLongLong() };
        if (term.kind == u"domain"_qs)
            project.domains.append(term);
        else if (term.kind == u"platform"_qs)
            project.platforms.append(term);
        else if (term.kind == u"technology"_qs)
            project.technologies.append(term);
    }

    if (!onlyIds)
        return projects;
    QList<Project> chosen;
    for (const QString &id : *onlyIds) {
        const auto index = indexById.value(id, -1);
        if (index >= 0)
            chosen.append(projects.at(index));
    }
    return chosen;
}

std::expected<Listing, QString> PortfolioStore::listing(
    const QString &orgId, std::optional<qint64> since)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    Transaction transaction(db, Transaction::Read);
    if (!transaction.error().isEmpty())
        return std::unexpected(transaction.error());
    auto organization = organizationWhere(u"id = ?"_qs, orgId);
    if (!organization)
        return std::unexpected(organization.error());
    if (!*organization)
        return std::unexpected(u"the organisation of an access code is missing"_qs);
    // Taken while this read holds the database: a writer can only stamp its changes later.
    Listing result { **organization, {}, nowMs() };

    bool changed = true;
    // A time from the future (a reset server, another clock) cannot be trusted.
    if (since && *since <= result.serverTimeMs) {
        auto latest
            = run(db, u"SELECT MAX(updated_ms) FROM projects WHERE org_id = ?"_qs, { orgId });
        if (!latest)
            return std::unexpected(latest.error());
        const qint64 projectChange = latest->next() ? latest->value(0).toLongLong() : 0;
        // At or after: a change made in the same millisecond as the last answer counts.
        changed = std::max(projectChange, result.organization.updatedMs) >= *since;
    }
    if (changed) {
        auto projects = projectsOf(orgId);
        if (!projects)
            return std::unexpected(projects.error());
        result.projects = *projects;
    }
    if (auto committed = transaction.commit(); !committed)
        return std::unexpected(committed.error());
    return result;
}

std::expected<QString, LinkError> PortfolioStore::createLink(
    const AccessCode &code, const QStringList &projectIds)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    const auto storeError = [](const QString &message) {
        return std::unexpected(LinkError { false, message });
    };
    const QStringList ids = deduplicated(projectIds);
    if (ids.isEmpty())
        return std::unexpected(LinkError { true, u"Choose at least one project"_qs });

    Transaction transaction(db, Transaction::Write);
    if (!transaction.error().isEmpty())
        return storeError(transaction.error());
    auto known = run(db, u"SELECT id FROM projects WHERE org_id = ?"_qs, { code.orgId });
    if (!known)
        return storeError(known.error());
    QSet<QString> ownIds;
    while (known->next())
        ownIds.insert(known->value(0).toString());
    for (const QString &id : ids) {
        // Another organisation's project reads exactly like one that does not exist.
        if (!ownIds.contains(id))
            return std::unexpected(LinkError { true, u"Unknown project: "_qs + id.left(64) });
    }

    const QString token = QString::fromLatin1(
        randomBytes(linkTokenBytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    if (auto inserted
        = run(db, u"INSERT INTO links(token, org_id, code_id, created_ms) VALUES (?, ?, ?, ?)"_qs,
            { token, code.orgId, code.id, nowMs() });
        !inserted)
        return storeError(inserted.error());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (auto inserted
            = run(db, u"INSERT INTO link_projects(token, position, project_id) VALUES (?, ?, ?)"_qs,
                { token, i, ids.at(i) });
            !inserted)
            return storeError(inserted.error());
    }
    if (auto committed = transaction.commit(); !committed)
        return storeError(committed.error());
    return token;
}

std::expected<std::optional<SharedPortfolio>, QString> PortfolioStore::sharedPortfolio(
    const QString &token)
{
    if (!isLinkToken(token))
        return std::optional<SharedPortfolio>();
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    Transaction transaction(db, Transaction::Read);
    if (!transaction.error().isEmpty())
        return std::unexpected(transaction.error());
    auto link = run(db, u"SELECT org_id FROM links WHERE token = ?"_qs, { token });
    if (!link)
        return std::unexpected(link.error());
    if (!link->next())
        return std::optional<SharedPortfolio>();
    const QString orgId = link->value(0).toString();
    auto organization = organizationWhere(u"id = ?"_qs, orgId);
    if (!organization)
        return std::unexpected(organization.error());
    if (!*organization)
        return std::optional<SharedPortfolio>();

    auto chosen = run(db,
        u"SELECT project_id FROM link_projects WHERE token = ? ORDER BY position"_qs, { token });
    if (!chosen)
        return std::unexpected(chosen.error());
    QStringList ids;
    while (chosen->next())
        ids.append(chosen->value(0).toString());
    auto projects = projectsOf(orgId, ids);
    if (!projects)
        return std::unexpected(projects.error());
    (void)transaction.commit();
    return SharedPortfolio { **organization, *projects };
}

} // namespace vellora::server
