/*
 * Implements two credential stores as coroutines, one over a hash in memory and one over the
 * system keychain. Each keychain call sets up a job, lets run() start it and wait for it, then
 * owns the finished job while reading its result. In both stores a missing entry is an ordinary
 * answer: read() gives an empty optional and remove() succeeds.
 */
#include "local_store/credential_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace vellora {

QCoro::Task<std::expected<std::optional<QString>, QString>> MemoryCredentialStore::read(QString key)
{
    const auto found = m_values.constFind(key);
    if (found == m_values.cend())
        co_return std::optional<QString> {};
    co_return std::optional<QString> { *found };
}

QCoro::Task<bool> MemoryCredentialStore::write(QString key, QString value)
{
    m_values.insert(key, value);
    co_return true;
}

QCoro::Task<bool> MemoryCredentialStore::remove(QString key)
{
    m_values.remove(key);
    co_return true;
}

KeychainCredentialStore::KeychainCredentialStore(QString service)
    : m_service(std::move(service))
{
}

namespace {
template<typename Job> QCoro::Task<Job *> run(Job *job)
{
    // Jobs delete themselves after finishing by default, but the callers still read the error and
    // data then, so their unique_ptr does the deleting.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job;
}
} // namespace

QCoro::Task<std::expected<std::optional<QString>, QString>> KeychainCredentialStore::read(
    QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    std::unique_ptr<QKeychain::ReadPasswordJob> owner(co_await run(job));
    switch (owner->error()) {
    case QKeychain::NoError:
        co_return std::optional<QString> { owner->textData() };
    case QKeychain::EntryNotFound:
        co_return std::optional<QString> {};
    // Other errors stay distinct from a missing entry, so the caller can tell an unreachable
    // keychain from an empty one.
    default:
        co_return std::unexpected(owner->errorString());
    }
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    std::unique_ptr<QKeychain::WritePasswordJob> owner(co_await run(job));
    co_return owner->error() == QKeychain::NoError;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    std::unique_ptr<QKeychain::DeletePasswordJob> owner(co_await run(job));
    // An entry that was already gone meets the caller's goal too.
    co_return owner->error() == QKeychain::NoError || owner->error() == QKeychain::EntryNotFound;
}

} // namespace vellora
