#pragma once

#include "common/server_error.h"
#include "store/sql_session.h"
#include "store/store_records.h"

#include <QByteArray>
#include <expected>
#include <optional>

namespace vellora::server {

// The access codes: kept as salted hashes, found through a keyed index of the normal form.
class CodeRepository final
{
public:
    // `indexKey` keys the index; `loadIndexKey` reads it, made once per database.
    CodeRepository(SqlSession &session, const QByteArray &indexKey);
    Q_DISABLE_COPY_MOVE(CodeRepository)
    static std::expected<QByteArray, ServerError> loadIndexKey(SqlSession &session);

    // Returns the new code; only its salted hash is kept.
    std::expected<QString, ServerError> addAccessCode(const QString &orgId, const QString &email);
    // Each returns the number of codes it revoked (0 when none was working).
    std::expected<int, ServerError> revokeAccessCode(const QString &code);
    std::expected<int, ServerError> revokeAccessCodeById(qint64 id);
    std::expected<int, ServerError> revokeAccessCodesByEmail(const QString &email);
    std::expected<QList<CodeRecord>, ServerError> accessCodes();
    std::expected<std::optional<AccessCode>, ServerError> findAccessCode(const QString &code);
    // Notes that the code was used, from the given machine when there is one.
    std::expected<void, ServerError> recordUse(qint64 codeId, const QString &deviceId);

    // The normal form of a typed code: no surrounding blanks, upper case.
    static QString normalizeCode(const QString &code);

private:
    std::expected<QString, ServerError> codeLookup(const QString &normalizedCode);

    SqlSession &m_session;
    QByteArray m_indexKey;
};

} // namespace vellora::server
