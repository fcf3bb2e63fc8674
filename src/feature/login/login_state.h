#pragma once

#include <QString>

namespace vellora {

// The states of a sign-in attempt. Two states are equal when they are of the same kind and
// carry equal messages.
class LoginState
{
public:
    enum class Kind { initial, loading, success, failure };

    virtual ~LoginState() = default;

    Kind kind() const { return m_kind; }
    // The server's message on success, the text shown to the user on failure; empty else.
    const QString &message() const { return m_message; }

    template<typename T> bool is() const { return m_kind == T::stateKind; }

    friend bool operator==(const LoginState &a, const LoginState &b)
    {
        return a.m_kind == b.m_kind && a.m_message == b.m_message;
    }

protected:
    explicit LoginState(Kind kind, QString message = {})
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

private:
    Kind m_kind;
    QString m_message;
};

// No attempt made yet.
class LoginInitial final : public LoginState
{
public:
    static constexpr Kind stateKind = Kind::initial;
    LoginInitial()
        : LoginState(stateKind)
    {
    }
};

// An attempt is running.
class LoginLoading final : public LoginState
{
public:
    static constexpr Kind stateKind = Kind::loading;
    LoginLoading()
        : LoginState(stateKind)
    {
    }
};

// The server accepted the access code.
class LoginSuccess final : public LoginState
{
public:
    static constexpr Kind stateKind = Kind::success;
    explicit LoginSuccess(QString message)
        : LoginState(stateKind, std::move(message))
    {
    }
};

// The attempt failed; the message is shown to the user.
class LoginFailure final : public LoginState
{
public:
    static constexpr Kind stateKind = Kind::failure;
    explicit LoginFailure(QString message)
        : LoginState(stateKind, std::move(message))
    {
    }
};

} // namespace vellora
