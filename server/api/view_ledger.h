#pragma once

#include "store/portfolio_store.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vellora::server {

// The views of public pages, kept honest and cheap. Each page load hands out a proof: the
// link, the time it was served and a one-off number, signed with the server's view key.
// A beacon counts only with a proof of its own link, from a few seconds after the page
// was served until a deadline, used once, and within the per-link and per-address rates.
// Counted views wait in memory and are written in batches by a thread of their own, so a
// flood of beacons costs the database nothing and a real one a share of one write.
//
// The view key also keys the visitor hashes (address and agent text, with the day) and
// the pseudonyms of addresses in the log. It is kept in the data folder, never in the
// database: whoever holds only the database cannot match a hash with an address.
class ViewLedger final
{
public:
    // A proof is refused until this long after its page was served: the page's script
    // waits longer than that before it sends it.
    static constexpr qint64 earliestMs = 2000;
    // A page left open counts if it is seen within this time.
    static constexpr qint64 latestMs = 24LL * 3600 * 1000;
    static constexpr int viewsPerLinkPerMinute = 60;
    static constexpr int viewsPerAddressPerMinute = 10;

    ViewLedger(); // with a key of this process only, until one is set
    ~ViewLedger();
    Q_DISABLE_COPY_MOVE(ViewLedger)

    // Set before any request: 32 random bytes, the same for every server on one database.
    void setKey(const QByteArray &key);

    // The proof for one load of the link's page.
    QByteArray issueProof(const QString &token, qint64 nowMs);

    // For a beacon: the visitor's hash to count it under, or nothing when the beacon does
    // not count (no proof, a forged, replayed, early or late one, or over a rate).
    // `address` is the visitor's address as the sign-in throttle groups it.
    std::optional<QString> admit(const QString &token, QByteArrayView proof,
        const QByteArray &address, const QByteArray &userAgent, qint64 nowMs);

    // Whether `admit` might count the proof now: signed for the link, in its time, and not
    // used yet. Uses nothing up.
    bool mayCount(const QString &token, QByteArrayView proof, qint64 nowMs) const;

    // The one-off number of a proof that `admit` took: the visit its page load is.
    static QString visitOf(QByteArrayView proof);

    // For an attention report: whether it may be written. Its proof must be one that
    // `admit` took (a page load that asked to be counted), within its time; a visit sends
    // at most mostReportsPerVisit, an address reportsPerAddressPerMinute.
    bool admitReport(
        const QString &token, QByteArrayView proof, const QByteArray &address, qint64 nowMs);
    // The same without using anything up.
    bool mayReport(const QString &token, QByteArrayView proof, qint64 nowMs) const;
    static constexpr int reportsPerAddressPerMinute = 120;

    // Queues a counted view, or a report, for the writer.
    void note(const ViewNote &view);
    void note(const AttentionNote &report);

    // A short name for an address that tells one client from another in the log, and
    // cannot be turned back into the address without the key.
    QString pseudonym(const QByteArray &address) const;

    // Starts the writer: `connect` runs on its thread and gives it its own store.
    using StoreFactory = std::function<std::unique_ptr<PortfolioStore>()>;
    void startWriting(StoreFactory connect, qint64 windowMs);
    // Writes what is still queued, then stops the writer.
    void stopWriting();

private:
    struct Rate
    {
        qint64 minute = 0;
        int count = 0;
    };
    QByteArray mac(const QByteArray &message) const;
    // The proof's one-off number when it is signed for the link and within its time.
    std::optional<QByteArray> checkedNonce(
        const QString &token, QByteArrayView proof, qint64 nowMs) const;
    // Counts one against `rates[key]` in this minute; false when the minute's share is used.
    static bool take(
        QHash<QByteArray, Rate> &rates, const QByteArray &key, int perMinute, qint64 nowMs);
    void write();

    QByteArray m_key;
    mutable std::mutex m_lock;
    QHash<QByteArray, qint64> m_usedProofs; // one-off number -> when the proof expires
    qint64 m_nextPrune = 0;
    QHash<QByteArray, Rate> m_perLink;
    QHash<QByteArray, Rate> m_perAddress;
    QHash<QByteArray, int> m_reports; // one-off number -> reports taken
    QHash<QByteArray, Rate> m_reportsPerAddress;

    std::mutex m_queueLock;
    std::condition_variable m_wake;
    QList<ViewNote> m_queue;
    QList<AttentionNote> m_reportQueue;
    bool m_stopping = false;
    qint64 m_windowMs = 0;
    StoreFactory m_connect;
    std::thread m_writer;
};

} // namespace vellora::server
