#include "store/schema_migrations.h"

#include "common/server_logging.h"

namespace vellora::server {

namespace {

// One numbered step of the schema. Table definitions are written for SQLite and
// translated; the SQLite-only steps carry data of folders made by older servers (a new
// PostgreSQL database has none).
struct Migration
{
    int version;
    std::vector<const char *> statements;
    std::vector<const char *> sqliteOnly;
};

const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> all {
        { 1,
            {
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
                " android_link TEXT NOT NULL, client_name TEXT NOT NULL,"
                " client_country TEXT NOT NULL, status TEXT NOT NULL, fingerprint TEXT NOT NULL,"
                " version INTEGER NOT NULL, created_ms INTEGER NOT NULL,"
                " updated_ms INTEGER NOT NULL)",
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
            },
            {} },
        { 2,
            {
                "ALTER TABLE links ADD COLUMN expires_ms INTEGER",
                "ALTER TABLE links ADD COLUMN revoked_ms INTEGER",
                "CREATE INDEX IF NOT EXISTS projects_by_change ON projects(org_id, updated_ms)",
                "CREATE INDEX IF NOT EXISTS access_codes_by_email ON access_codes(email)",
                "CREATE TABLE IF NOT EXISTS media(public_name TEXT PRIMARY KEY,"
                " file TEXT NOT NULL UNIQUE)",
            },
            {
                // Files that clients already know keep their addresses; only files that
                // imports name from now on get names of their own.
                "INSERT OR IGNORE INTO media(public_name, file) SELECT logo, logo"
                " FROM organizations WHERE logo <> '' AND logo NOT LIKE 'http://%'"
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
            } },
        { 3,
            {
                // A counter of its own rather than a setting: settings hold bytes, and
                // PostgreSQL does no sums on bytes.
                "CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
                "INSERT INTO counters(name, value) VALUES ('generation', 1)",
            },
            {
                "UPDATE counters SET value = (SELECT value FROM settings"
                " WHERE key = 'generation') WHERE name = 'generation'"
                " AND EXISTS (SELECT 1 FROM settings WHERE key = 'generation')",
                "DELETE FROM settings WHERE key = 'generation'",
            } },
        { 4,
            {
                "ALTER TABLE links ADD COLUMN views INTEGER NOT NULL DEFAULT 0",
                "ALTER TABLE links ADD COLUMN last_viewed_ms INTEGER",
                "CREATE INDEX IF NOT EXISTS links_by_org ON links(org_id, created_ms)",
                // One row per browser and link while its window lasts: a salted hash, so
                // that no address is kept.
                "CREATE TABLE IF NOT EXISTS link_views("
                " token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,"
                " visitor TEXT NOT NULL, seen_ms INTEGER NOT NULL, PRIMARY KEY(token, visitor))",
                "CREATE TABLE IF NOT EXISTS view_salts(day BIGINT NOT NULL PRIMARY KEY,"
                " salt BLOB NOT NULL)",
            },
            {} },
        { 5,
            {
                // Media kept in the database itself (PostgreSQL), so that every server on
                // it serves them: a row per file, and its bytes in pieces of mediaChunkSize
                // that go with the row. SQLite keeps its files in the data folder and
                // leaves these empty.
                "CREATE TABLE IF NOT EXISTS media_files(id INTEGER PRIMARY KEY,"
                " file TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,"
                " modified_ms INTEGER NOT NULL, sha256 BLOB NOT NULL)",
                "CREATE TABLE IF NOT EXISTS media_chunks("
                " file_id INTEGER NOT NULL REFERENCES media_files(id) ON DELETE CASCADE,"
                " position INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(file_id, position))",
            },
            {} },
        { 6,
            {
                // The listing's whole order, so that its rows come out of the index as
                // they are: with only the position, SQLite copied every row through a
                // sorter for the rest of the order.
                "CREATE INDEX IF NOT EXISTS projects_in_order"
                " ON projects(org_id, position, created_ms, id)",
                "DROP INDEX IF EXISTS projects_by_org",
            },
            {} },
        { 7,
            {
                // Visitor hashes are keyed by a key kept outside the database now: the
                // salts stored beside them go, and with them every hash made from them.
                "DROP TABLE IF EXISTS view_salts",
                "DELETE FROM link_views",
            },
            {} },
        { 8,
            {
                // What a link's page was looked at for: a row per visit (a page load that
                // counted as a view, named by its proof's one-off number) and per project
                // of it. Nothing in them tells one person from another.
                "CREATE TABLE IF NOT EXISTS link_visits("
                " token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,"
                " visit TEXT NOT NULL, started_ms BIGINT NOT NULL,"
                " visible_ms BIGINT NOT NULL DEFAULT 0, reports INTEGER NOT NULL DEFAULT 0,"
                " PRIMARY KEY(token, visit))",
                "CREATE TABLE IF NOT EXISTS link_attention(token TEXT NOT NULL,"
                " visit TEXT NOT NULL, project_id TEXT NOT NULL,"
                " visible_ms BIGINT NOT NULL DEFAULT 0, opened INTEGER NOT NULL DEFAULT 0,"
                " PRIMARY KEY(token, visit, project_id),"
                " FOREIGN KEY(token, visit) REFERENCES link_visits(token, visit)"
                " ON DELETE CASCADE)",
            },
            {} },
    };
    return all;
}

} // namespace

std::expected<void, ServerError> migrateSchema(SqlSession &session)
{
    const QSqlDatabase db = session.connection();
    const bool postgres = session.isPostgres();
    const int latest = migrations().back().version;
    if (!postgres) {
        // Kept equal to the latest migration, so that an older server refuses the file.
        auto version = run(db, u"PRAGMA user_version"_qs);
        if (!version)
            return std::unexpected(version.error());
        if (version->next() && version->value(0).toInt() == latest)
            return {};
    }

    Transaction transaction(db, Transaction::Exclusive, schemaLockKey);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    if (auto made = run(db,
            session.tableDefinition(
                "CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY,"
                " applied_ms INTEGER NOT NULL)"));
        !made)
        return std::unexpected(made.error());
    // Read under the lock: another process may have upgraded the database meanwhile.
    auto applied = run(db, u"SELECT COUNT(*), MAX(version) FROM schema_migrations"_qs);
    if (!applied)
        return std::unexpected(applied.error());
    applied->next();
    int current = applied->value(0).toInt() > 0 ? applied->value(1).toInt() : 0;
    applied->finish();
    if (current == 0 && !postgres) {
        // Folders of servers from before the table counted their steps in user_version.
        auto version = run(db, u"PRAGMA user_version"_qs);
        if (!version)
            return std::unexpected(version.error());
        current = version->next() ? version->value(0).toInt() : 0;
        version->finish();
        for (int step = 1; step <= std::min(current, latest); ++step) {
            if (auto noted
                = run(db, u"INSERT INTO schema_migrations(version, applied_ms) VALUES (?, ?)"_qs,
                    { step, nowMs() });
                !noted)
                return std::unexpected(noted.error());
        }
    }
    if (current > latest)
        return std::unexpected(
            databaseError(u"the database was written by a newer vellora-server"_qs));
    for (const Migration &migration : migrations()) {
        if (migration.version <= current)
            continue;
        for (const char *statement : migration.statements) {
            if (auto done = run(db, session.tableDefinition(statement)); !done)
                return std::unexpected(done.error());
        }
        if (!postgres) {
            for (const char *statement : migration.sqliteOnly) {
                if (auto done = run(db, QString::fromLatin1(statement)); !done)
                    return std::unexpected(done.error());
            }
        }
        if (auto noted
            = run(db, u"INSERT INTO schema_migrations(version, applied_ms) VALUES (?, ?)"_qs,
                { migration.version, nowMs() });
            !noted)
            return std::unexpected(noted.error());
    }
    if (current > 0 && current < latest)
        qCInfo(lcServer) << "Upgraded the database from schema" << current << "to" << latest;
    if (!postgres) {
        if (auto done = run(db, u"PRAGMA user_version = "_qs + QString::number(latest)); !done)
            return std::unexpected(done.error());
    }
    return transaction.commit();
}

} // namespace vellora::server
