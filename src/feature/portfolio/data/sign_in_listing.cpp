/*
 * Keeps one listing in memory and hands it out while it is fresh. keep() replaces the answer and
 * restarts the deadline and the timer, recent() checks them without changing anything, and drop()
 * empties the holder.
 */
#include "feature/portfolio/data/sign_in_listing.h"

#include "core/on_worker.h"
#include "network/models/all_projects_response.h"

namespace vellora {

SignInListing::SignInListing(SessionProbe session, std::chrono::milliseconds lifetime)
    : m_session(std::move(session))
    , m_lifetime(lifetime)
{
    m_expiry.setSingleShot(true);
    QObject::connect(&m_expiry, &QTimer::timeout, &m_expiry, [this] { drop(); });
}

SignInListing::~SignInListing() = default;

void SignInListing::keep(std::shared_ptr<const AllProjectsResponse> answer)
{
    drop();
    m_answer = std::move(answer);
    // Without a probe the session is stored as 0 and recent() skips the session comparison.
    m_keptIn = m_session ? m_session() : 0;
    m_freshUntil = QDeadlineTimer(m_lifetime);
    // The deadline decides freshness; the timer only gives the memory back.
    m_expiry.start(m_lifetime);
}

std::shared_ptr<const AllProjectsResponse> SignInListing::recent() const
{
    if (!m_answer || m_freshUntil.hasExpired())
        return nullptr;
    if (m_session && m_session() != m_keptIn)
        return nullptr;
    return m_answer;
}

void SignInListing::drop()
{
    m_expiry.stop();
    // m_answer is null at once, before the worker lets go of the list.
    releaseOnWorker(std::exchange(m_answer, nullptr));
}

} // namespace vellora
