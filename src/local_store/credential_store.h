#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <expected>
#include <optional>

namespace vellora {

// Protected storage for secrets (the access code). read() answers no value for a missing
// entry and an error when no protected storage can be reached at all.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    virtual QCoro::Task<std::expected<std::optional<QString>, QString>> read(QString key) = 0;
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

// Keeps secrets in this process only: for tests, and for machines without a keychain.
class MemoryCredentialStore final : public CredentialStore
{
public:
    QCoro::Task<std::expected<std::optional<QString>, QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QHash<QString, QString> m_values;
};

// The operating system's keychain through QtKeychain; never falls back to a plain file.
class KeychainCredentialStore final : public CredentialStore
{
public:
    explicit KeychainCredentialStore(QString service);

    QCoro::Task<std::expected<std::optional<QString>, QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QString m_service;
};

} // namespace vellora
