/*
 * Keeps one JSON value per account in a shared box. Reads and writes build their key with the same
 * keyFor, so both reach the same entry; a failed write or clear is logged and returned as false.
 */
#include "feature/presenter/pitch_list_store_service.h"

#include "store/store_logging.h"

#include <QCryptographicHash>

namespace vellora {

PitchListStoreService::PitchListStoreService(std::shared_ptr<Box> box)
    : m_box(std::move(box))
{
    Q_ASSERT(m_box);
}

BoxKey PitchListStoreService::keyFor(const QString &account)
{
    // " Ann " and "ann" give the same digest. Changing a step here would leave values already
    // stored under keys nobody asks for.
    const QByteArray digest = QCryptographicHash::hash(
        account.trimmed().toCaseFolded().toUtf8(), QCryptographicHash::Sha256);
    return BoxKey(QStringLiteral("account:") + QString::fromLatin1(digest.toHex()));
}

std::optional<Json> PitchListStoreService::lists(const QString &account) const
{
    return m_box->get(keyFor(account));
}

bool PitchListStoreService::storeLists(const QString &account, Json value)
{
    auto stored = m_box->put(keyFor(account), std::move(value));
    if (!stored)
        qCWarning(lcStore).noquote()
            << "Could not store the pitch lists:" << stored.error().message;
    return stored.has_value();
}

bool PitchListStoreService::clear()
{
    auto cleared = m_box->clear();
    if (!cleared)
        qCWarning(lcStore).noquote()
            << "Could not remove the pitch lists:" << cleared.error().message;
    return cleared.has_value();
}

} // namespace vellora
