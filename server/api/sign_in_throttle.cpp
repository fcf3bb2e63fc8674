/*
 * Keeps one token bucket per address or code and refills it only when it is looked at, so no timer
 * runs. The two entry points, waitSeconds and refused, take the lock; the helpers rely on it being
 * held, as the mutex is not recursive. Only a refusal creates a bucket, so an unknown key counts
 * as full.
 */
#include "api/sign_in_throttle.h"

#include <cmath>

namespace vellora::server {

double SignInThrottle::tokensOf(Bucket &bucket, qint64 nowMs) const
{
    // Fractions are kept so that frequent looks lose no refill time: at 3000 ms a token, an empty
    // bucket holds 0.5 after 1500 ms.
    const double refilled
        = bucket.tokens + double(nowMs - bucket.updatedMs) / double(m_settings.refillMs);
    bucket.tokens = std::min(double(m_settings.burst), refilled);
    bucket.updatedMs = nowMs;
    return bucket.tokens;
}

int SignInThrottle::waitSeconds(const QByteArray &address, const QByteArray &code, qint64 nowMs)
{
    const std::lock_guard lock(m_lock);
    double lowest = m_settings.burst;
    for (const QByteArray *key : { &address, &code }) {
        auto found = m_buckets.find(*key);
        if (!key->isEmpty() && found != m_buckets.end())
            lowest = std::min(lowest, tokensOf(*found, nowMs));
    }
    if (lowest >= 1)
        return 0;
    // With 0.5 tokens and 3000 ms a token, 1.5 s are missing, which rounds up to 2. Zero would
    // mean that no wait is needed.
    return std::max(1, int(std::ceil((1 - lowest) * m_settings.refillMs / 1000.0)));
}

void SignInThrottle::take(const QByteArray &key, qint64 nowMs)
{
    if (key.isEmpty())
        return;
    auto found = m_buckets.find(key);
    if (found == m_buckets.end()) {
        if (m_buckets.size() >= maxBuckets)
            forgetFullBuckets(nowMs);
        // Inserted only after the clean-up, which may erase entries or clear the table and so
        // would invalidate the iterator.
        found = m_buckets.insert(key, Bucket { double(m_settings.burst), nowMs });
    }
    // Stops at zero, so refusals on an empty bucket build up no debt that would lengthen the wait.
    found->tokens = std::max(0.0, tokensOf(*found, nowMs) - 1);
}

void SignInThrottle::refused(const QByteArray &address, const QByteArray &code, qint64 nowMs)
{
    const std::lock_guard lock(m_lock);
    take(address, nowMs);
    take(code, nowMs);
}

void SignInThrottle::forgetFullBuckets(qint64 nowMs)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        // A full bucket behaves just like a missing one, so erasing it changes no answer.
        if (tokensOf(*it, nowMs) >= m_settings.burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
    // Still full of guessing addresses: start again rather than grow.
    if (m_buckets.size() >= maxBuckets)
        m_buckets.clear();
}

} // namespace vellora::server
