#pragma once

#include "common/server_error.h"
#include "store/sql_session.h"
#include "store/store_records.h"

#include <expected>

namespace vellora::server {

// The views of link pages, their visits and what each visit looked at, written in
// batches by the view ledger's writer.
class ViewRepository final
{
public:
    explicit ViewRepository(SqlSession &session);
    Q_DISABLE_COPY_MOVE(ViewRepository)

    // Counts the views of links that still work, each unless the same visitor was counted
    // on that link within `windowMs`, in one transaction. Returns how many counted.
    std::expected<int, ServerError> recordViews(const QList<ViewNote> &views, qint64 windowMs);
    // Writes attention reports of visits that counted; returns how many were kept.
    std::expected<int, ServerError> recordAttention(const QList<AttentionNote> &reports);

private:
    SqlSession &m_session;
};

} // namespace vellora::server
