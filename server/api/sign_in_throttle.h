#pragma once

#include <QByteArray>
#include <QHash>
#include <mutex>

namespace vellora::server {

// Slows down the guessing of access codes: every refused code costs its client address
// and the code's lookup one token of a small bucket that fills again slowly. A request
// from an address or for a code whose bucket is empty is turned away before the code is
// looked at. Safe to use from several threads.
class SignInThrottle final
{
public:
    struct Settings
    {
        int burst = 20; // refusals allowed at once
        int refillMs = 3000; // one more refusal allowed after this long
    };

    SignInThrottle() = default;
    explicit SignInThrottle(Settings settings)
        : m_settings(settings)
    {
    }
    Q_DISABLE_COPY_MOVE(SignInThrottle)

    // 0 when the keys may try now, else the seconds until they may.
    int waitSeconds(const QByteArray &address, const QByteArray &code, qint64 nowMs);
    void refused(const QByteArray &address, const QByteArray &code, qint64 nowMs);

private:
    struct Bucket
    {
        double tokens = 0;
        qint64 updatedMs = 0;
    };
    double tokensOf(Bucket &bucket, qint64 nowMs) const;
    void take(const QByteArray &key, qint64 nowMs);
    void forgetFullBuckets(qint64 nowMs);

    // Buckets kept at most; full ones are dropped first, so a flood of addresses cannot
    // grow the table without bound.
    static constexpr qsizetype maxBuckets = 100000;

    Settings m_settings;
    std::mutex m_lock;
    QHash<QByteArray, Bucket> m_buckets;
};

} // namespace vellora::server
