#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <utility>

namespace vellora {

// The non-template half of a state holder, so that it can carry the signal.
class BlocBase : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Emitted after every state that is passed on; read it through state().
    void stateChanged();
};

// An event-to-state holder: a current state, replaced by new immutable state objects.
// With an equality given, a state equal to the current one is not passed on.
template<typename State> class Bloc : public BlocBase
{
public:
    using StatePtr = std::shared_ptr<const State>;
    using Equality = std::function<bool(const State &, const State &)>;

    explicit Bloc(StatePtr initial, Equality equal = {}, QObject *parent = nullptr)
        : BlocBase(parent)
        , m_state(std::move(initial))
        , m_equal(std::move(equal))
    {
    }

    StatePtr state() const { return m_state; }

protected:
    void emitState(StatePtr next)
    {
        if (m_equal && m_state && m_equal(*m_state, *next))
            return;
        m_state = std::move(next);
        emit stateChanged();
    }

private:
    StatePtr m_state;
    Equality m_equal;
};

} // namespace vellora
