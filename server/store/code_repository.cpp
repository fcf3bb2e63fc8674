/*
 * Issues, finds, lists and revokes access codes and notes their use, all in the access_codes
 * table. A code itself is not stored: its row holds a keyed lookup value to find it by and a
 * salted hash to confirm it. loadIndexKey supplies the key for the lookup values, so it has to run
 * before a repository can be constructed with that key. Database failures come back as errors,
 * while a code that does not match is a normal result: an empty optional or a count of 0.
 */
#include "store/code_repository.h"

#include "common/secret_bytes.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace vellora::server {

namespace {

// No 0/O or 1/I, so a code read aloud or copied by hand comes through intact.
constexpr char codeAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
// The alphabet has 32 characters, so each one carries 5 bits: 20 x 5 = 100.
constexpr int codeLength = 20; // 100 random bits

// Draws from the operating system's generator, as codes must not be predictable. The result is
// already in the form normalizeCode gives, upper case without blanks.
QString newCode()
{
    QString code;
    code.reserve(codeLength);
    // sizeof also counts the terminating zero, so 33 - 1 = 32 and bounded gives indexes 0 to 31.
    const int size = int(sizeof(codeAlphabet)) - 1;
    for (int i = 0; i < codeLength; ++i)
        code.append(QLatin1Char(codeAlphabet[QRandomGenerator::system()->bounded(size)]));
    return code;
}

// Salt first, then the code in its normal form. Issuing and checking both go through here; another
// order or encoding would make the stored hashes useless.
QByteArray codeHash(const QByteArray &salt, const QString &normalizedCode)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(normalizedCode.toUtf8());
    return hash.result();
}

} // namespace

CodeRepository::CodeRepository(SqlSession &session, const QByteArray &indexKey)
    : m_session(session)
    , m_indexKey(indexKey)
{
}

std::expected<QByteArray, ServerError> CodeRepository::loadIndexKey(SqlSession &session)
{
    const QSqlDatabase db = session.connection();
    // Two processes opening a new database at once agree on one key.
    if (auto inserted = run(db,
            u"INSERT INTO settings(key, value) VALUES ('code_index_key', ?) ON CONFLICT DO NOTHING"_qs,
            { randomBytes(32) });
        !inserted)
        return std::unexpected(inserted.error());
    // The key is read back instead of using the bytes just generated, because the insert does
    // nothing when a key exists. Lookup values depend on it, so replacing the stored key would
    // make the existing codes impossible to find.
    auto query = run(db, u"SELECT value FROM settings WHERE key = 'code_index_key'"_qs);
    if (!query)
        return std::unexpected(query.error());
    if (!query->next())
        return std::unexpected(databaseError(u"the access code key is missing"_qs));
    return query->value(0).toByteArray();
}

// Blanks or hyphens inside the code are kept, so " ab2c " matches AB2C but "ab 2c" does not.
QString CodeRepository::normalizeCode(const QString &code)
{
    return code.trimmed().toUpper();
}

// The same code gives the same value under one key, which lets a query find its row by equality;
// the hash with its own salt per row cannot do that. An empty key is reported as an error because
// HMAC would accept it silently.
std::expected<QString, ServerError> CodeRepository::codeLookup(const QString &normalizedCode)
{
    if (m_indexKey.isEmpty())
        return std::unexpected(databaseError(u"the access code key is missing"_qs));
    return QString::fromLatin1(QMessageAuthenticationCode::hash(
        normalizedCode.toUtf8(), m_indexKey, QCryptographicHash::Sha256)
                                   .toHex());
}

std::expected<QString, ServerError> CodeRepository::addAccessCode(
    const QString &orgId, const QString &email)
{
    const QString code = newCode();
    auto lookup = codeLookup(code);
    if (!lookup)
        return std::unexpected(lookup.error());
    const QByteArray salt = randomBytes(16);
    // Must be folded exactly as in revokeAccessCodesByEmail, which compares for equality. A blank
    // address is stored as NULL.
    const QString normalizedEmail = email.trimmed().toCaseFolded();
    auto inserted = run(m_session.connection(),
        u"INSERT INTO access_codes(org_id, lookup, salt, hash, email, created_ms) "
        "VALUES (?, ?, ?, ?, ?, ?)"_qs,
        { orgId, *lookup, salt, codeHash(salt, code),
            normalizedEmail.isEmpty() ? QVariant() : QVariant(normalizedEmail), nowMs() });
    if (!inserted)
        return std::unexpected(inserted.error());
    // The only time the plain code is available; it cannot be read back from the row.
    return code;
}

std::expected<std::optional<AccessCode>, ServerError> CodeRepository::findAccessCode(
    const QString &code)
{
    const QString normalized = normalizeCode(code);
    if (normalized.isEmpty())
        return std::optional<AccessCode>();
    auto lookup = codeLookup(normalized);
    if (!lookup)
        return std::unexpected(lookup.error());
    auto query = run(m_session.connection(),
        u"SELECT id, org_id, salt, hash, email FROM access_codes "
        "WHERE lookup = ? AND revoked_ms IS NULL"_qs,
        { *lookup });
    if (!query)
        return std::unexpected(query.error());
    // The query leaves out revoked rows, so a revoked code and an unknown one give the same empty
    // result.
    if (!query->next())
        return std::optional<AccessCode>();
    // The lookup value only selects the row; the salted hash decides. The comparison takes
    // constant time so that its duration does not tell how much of the hash agreed.
    if (!constantTimeEqual(
            codeHash(query->value(2).toByteArray(), normalized), query->value(3).toByteArray()))
        return std::optional<AccessCode>();
    return AccessCode { query->value(0).toLongLong(), query->value(1).toString(),
        nullToEmpty(query->value(4)) };
}

// Finds the row by the code, then revokes it by id. An unknown or already revoked code gives 0.
std::expected<int, ServerError> CodeRepository::revokeAccessCode(const QString &code)
{
    auto found = findAccessCode(code);
    if (!found)
        return std::unexpected(found.error());
    if (!*found)
        return 0;
    return revokeAccessCodeById((*found)->id);
}

// The revoked_ms condition preserves the time of the first revocation: a second call changes no
// row and returns 0.
std::expected<int, ServerError> CodeRepository::revokeAccessCodeById(qint64 id)
{
    auto updated = run(m_session.connection(),
        u"UPDATE access_codes SET revoked_ms = ? WHERE id = ? AND revoked_ms IS NULL"_qs,
        { nowMs(), id });
    if (!updated)
        return std::unexpected(updated.error());
    return updated->numRowsAffected();
}

// Revokes all live codes of the address and returns how many there were. Codes without an address
// hold NULL, which equality does not match, so they are untouched.
std::expected<int, ServerError> CodeRepository::revokeAccessCodesByEmail(const QString &email)
{
    const QString normalized = email.trimmed().toCaseFolded();
    if (normalized.isEmpty())
        return 0;
    auto updated = run(m_session.connection(),
        u"UPDATE access_codes SET revoked_ms = ? WHERE email = ? AND revoked_ms IS NULL"_qs,
        { nowMs(), normalized });
    if (!updated)
        return std::unexpected(updated.error());
    return updated->numRowsAffected();
}

// Lists revoked codes too, in order of id. Columns are read by position, so the SELECT and the
// fields must change together.
std::expected<QList<CodeRecord>, ServerError> CodeRepository::accessCodes()
{
    auto query = run(m_session.connection(),
        u"SELECT c.id, o.name, c.email, c.created_ms, c.last_seen_ms, c.revoked_ms "
        "FROM access_codes c JOIN organizations o ON o.id = c.org_id ORDER BY c.id"_qs);
    if (!query)
        return std::unexpected(query.error());
    QList<CodeRecord> codes;
    while (query->next()) {
        codes.append(CodeRecord { query->value(0).toLongLong(), query->value(1).toString(),
            nullToEmpty(query->value(2)), query->value(3).toLongLong(), optionalMs(query->value(4)),
            optionalMs(query->value(5)) });
    }
    return codes;
}

std::expected<void, ServerError> CodeRepository::recordUse(qint64 codeId, const QString &deviceId)
{
    // At most one write a minute per code, unless the device changed: every
    // synchronisation comes here, and a write makes it wait for the disk.
    const qint64 now = nowMs();
    const QVariant device = deviceId.isEmpty() ? QVariant() : QVariant(deviceId);
    // Read first: on SQLite even an update that changes nothing takes the write lock, and
    // the workers' synchronisations would queue for it.
    auto seen = run(m_session.connection(),
        u"SELECT last_seen_ms, last_device_id FROM access_codes WHERE id = ?"_qs, { codeId });
    if (!seen)
        return std::unexpected(seen.error());
    // Seen 40 s ago by the same device, or with no device given, means no write; another device is
    // recorded at once.
    if (seen->next() && !seen->value(0).isNull() && seen->value(0).toLongLong() >= now - 60000
        && (deviceId.isEmpty() || seen->value(1).toString() == deviceId))
        return {};
    // Ends the read first, so that the open SELECT does not hold its snapshot while the update
    // asks for the write lock.
    seen->finish();
    // The condition is repeated because another worker may have written since the read. COALESCE
    // keeps the last known device when none is given, and IS DISTINCT FROM also counts a stored
    // NULL as a different device. An unknown id updates nothing and is not an error.
    auto updated = run(m_session.connection(),
        u"UPDATE access_codes SET last_device_id = COALESCE(CAST(? AS TEXT), last_device_id), "
        "last_seen_ms = ? WHERE id = ? AND (last_seen_ms IS NULL OR last_seen_ms < ? "
        "OR (CAST(? AS TEXT) IS NOT NULL AND last_device_id IS DISTINCT FROM CAST(? AS TEXT)))"_qs,
        { device, now, codeId, now - 60000, device, device });
    if (!updated)
        return std::unexpected(updated.error());
    return {};
}

} // namespace vellora::server
