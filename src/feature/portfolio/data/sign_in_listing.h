#pragma once

#include <QDeadlineTimer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

namespace vellora {

struct AllProjectsResponse;

// The listing a sign-in has just brought, for the loads that follow it.
//
// The sign-in checks the access code by downloading the organisation's whole listing, and
// within seconds the loading screen and then the project page ask for that same listing.
// They read it from here instead of downloading it twice more. It is kept
//   - for one session: a sign-in or logout in between (the probe's value changes) makes
//     it stale;
//   - for a short while only, after which its memory is freed;
//   - until drop(), which a logout calls.
// Only first loads read it (the data source decides); a user's Sync always asks the
// server.
class SignInListing final
{
public:
    using SessionProbe = std::function<quint64()>;
    static constexpr std::chrono::milliseconds defaultLifetime { std::chrono::minutes(2) };

    explicit SignInListing(
        SessionProbe session, std::chrono::milliseconds lifetime = defaultLifetime);
    ~SignInListing();
    Q_DISABLE_COPY_MOVE(SignInListing)

    // Keeps answer for the session current now, in place of any earlier one.
    void keep(std::shared_ptr<const AllProjectsResponse> answer);
    // The kept answer while it is fresh and of the current session, else null.
    std::shared_ptr<const AllProjectsResponse> recent() const;
    void drop();

private:
    SessionProbe m_session;
    std::chrono::milliseconds m_lifetime;
    std::shared_ptr<const AllProjectsResponse> m_answer;
    quint64 m_keptIn = 0;
    QDeadlineTimer m_freshUntil;
    QTimer m_expiry;
};

} // namespace vellora
