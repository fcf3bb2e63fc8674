/*
 * Hands out signed proofs for page loads, decides which proofs may count as a view or a report,
 * and writes accepted notes to the store from a thread of its own. A proof carries its issue time
 * and signature, so checking it needs no lookup; used nonces, report counts and rates stay in
 * memory under m_lock. Reports are taken only for a proof that admit has already marked as used.
 * The two queues and the stop flag have a separate lock, released during database work, so that a
 * slow write holds up neither admission nor queueing.
 */
#include "api/view_ledger.h"

#include "common/secret_bytes.h"
#include "common/server_logging.h"

#include <QMessageAuthenticationCode>
#include <chrono>

namespace vellora::server {

namespace {

constexpr qsizetype nonceBytes = 12;
constexpr qsizetype macBytes = 16;
// The writer writes at least this often, and at once when this many views wait.
constexpr auto writeEvery = std::chrono::milliseconds(1000);
constexpr qsizetype writeAtOnce = 512;
// What waits when the database is away is bounded: beyond this, views are dropped.
constexpr qsizetype mostQueued = 20000;
// Used proofs are remembered until they expire; beyond this many, new ones are refused
// rather than the memory growing.
constexpr qsizetype mostRemembered = 500000;

QByteArray base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// The random key serves until setKey replaces it; proofs signed with it fail under any other key.
ViewLedger::ViewLedger()
    : m_key(randomBytes(32))
{
}

ViewLedger::~ViewLedger()
{
    stopWriting();
}

// mac reads the key without a lock, so set it before other threads use the ledger. Proofs issued
// under the former key stop working.
void ViewLedger::setKey(const QByteArray &key)
{
    m_key = key;
}

// Callers begin the message with a label of their own, so that a result made for one purpose
// cannot stand for another.
QByteArray ViewLedger::mac(const QByteArray &message) const
{
    return QMessageAuthenticationCode::hash(message, m_key, QCryptographicHash::Sha256);
}

// The form is time.nonce.signature, and base64url text never contains a dot. The token is signed
// but not included, so the proof fits only the link it was issued for.
QByteArray ViewLedger::issueProof(const QString &token, qint64 nowMs)
{
    const QByteArray issued = QByteArray::number(nowMs);
    const QByteArray nonce = base64url(randomBytes(nonceBytes));
    const QByteArray signature = base64url(
        mac("view-proof\n" + token.toUtf8() + '\n' + issued + '\n' + nonce).left(macBytes));
    return issued + '.' + nonce + '.' + signature;
}

// The caller holds m_lock. Counts belong to whole minutes: 119999 ms is in minute 1, 120000 ms in
// minute 2, where the key starts again from zero.
bool ViewLedger::take(
    QHash<QByteArray, Rate> &rates, const QByteArray &key, int perMinute, qint64 nowMs)
{
    const qint64 minute = nowMs / 60000;
    if (rates.size() > 100000) {
        // Last minute's counts tell nothing now.
        rates.removeIf([minute](const auto &entry) { return entry.value().minute != minute; });
    }
    Rate &rate = rates[key];
    if (rate.minute != minute)
        rate = Rate { minute, 0 };
    if (rate.count >= perMinute)
        return false;
    ++rate.count;
    return true;
}

std::optional<QByteArray> ViewLedger::checkedNonce(
    const QString &token, QByteArrayView proof, qint64 nowMs) const
{
    const qsizetype firstDot = proof.indexOf('.');
    const qsizetype secondDot = firstDot < 0 ? -1 : proof.indexOf('.', firstDot + 1);
    // Exactly two dots are accepted, with 1 to 15 characters before the first, which keeps the
    // number well inside a qint64.
    if (firstDot <= 0 || firstDot > 15 || secondDot < 0 || proof.indexOf('.', secondDot + 1) >= 0)
        return std::nullopt;
    const QByteArrayView issuedText = proof.first(firstDot);
    const QByteArrayView nonce = proof.sliced(firstDot + 1, secondDot - firstDot - 1);
    bool ok = false;
    const qint64 issued = issuedText.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // Signs the time as it was received, not the parsed number, so another spelling of the same
    // time does not pass.
    const QByteArray expected = base64url(mac("view-proof\n" + token.toUtf8() + '\n'
        + issuedText.toByteArray() + '\n' + nonce.toByteArray())
                                              .left(macBytes));
    if (!constantTimeEqual(expected, proof.sliced(secondDot + 1)))
        return std::nullopt;
    // Too early is not used up: the same proof may still come in time.
    if (nowMs < issued + earliestMs || nowMs > issued + latestMs)
        return std::nullopt;
    return nonce.toByteArray();
}

// Only a forecast: rates are not looked at, and another request may use the proof before admit
// does.
bool ViewLedger::mayCount(const QString &token, QByteArrayView proof, qint64 nowMs) const
{
    const auto nonce = checkedNonce(token, proof, nowMs);
    if (!nonce)
        return false;
    const std::lock_guard lock(m_lock);
    return !m_usedProofs.contains(*nonce);
}

std::optional<QString> ViewLedger::admit(const QString &token, QByteArrayView proof,
    const QByteArray &address, const QByteArray &userAgent, qint64 nowMs)
{
    const auto checked = checkedNonce(token, proof, nowMs);
    if (!checked)
        return std::nullopt;
    const qint64 issued = proof.first(proof.indexOf('.')).toLongLong();
    {
        const std::lock_guard lock(m_lock);
        if (nowMs >= m_nextPrune) {
            m_usedProofs.removeIf([nowMs](const auto &entry) { return entry.value() < nowMs; });
            // Runs after the used proofs are pruned, since a report count lives exactly as long as
            // its proof is remembered.
            m_reports.removeIf(
                [this](const auto &entry) { return !m_usedProofs.contains(entry.key()); });
            m_nextPrune = nowMs + 60000;
        }
        const QByteArray &nonce = *checked;
        // Looking up and inserting under one lock lets only one of two simultaneous beacons with
        // the same proof through.
        if (m_usedProofs.contains(nonce) || m_usedProofs.size() >= mostRemembered)
            return std::nullopt;
        // Remembered through the last millisecond at which checkedNonce accepts it. Inserted
        // before the rates are asked, so a proof refused by them is used up too.
        m_usedProofs.insert(nonce, issued + latestMs);
        // The address is asked first: one over its limit takes nothing from the link's allowance.
        if (!take(m_perAddress, address, viewsPerAddressPerMinute, nowMs)
            || !take(m_perLink, token.toUtf8(), viewsPerLinkPerMinute, nowMs))
            return std::nullopt;
    }
    // One browser on one link on one day; the day is in it so that hashes of different
    // days cannot be matched with each other.
    const QByteArray visitor = "visitor\n" + QByteArray::number(nowMs / 86400000) + '\n'
        + token.toUtf8() + '\n' + address + '\n' + userAgent.trimmed().left(512);
    return QString::fromLatin1(mac(visitor).toHex());
}

// Checks no signature, so it suits proofs already admitted. "1700000000000.abc.xyz" gives "abc";
// fewer than two dots give an empty string.
QString ViewLedger::visitOf(QByteArrayView proof)
{
    const qsizetype firstDot = proof.indexOf('.');
    const qsizetype secondDot = firstDot < 0 ? -1 : proof.indexOf('.', firstDot + 1);
    if (secondDot < 0)
        return {};
    return QString::fromLatin1(proof.sliced(firstDot + 1, secondDot - firstDot - 1));
}

bool ViewLedger::admitReport(
    const QString &token, QByteArrayView proof, const QByteArray &address, qint64 nowMs)
{
    const auto nonce = checkedNonce(token, proof, nowMs);
    if (!nonce)
        return false;
    const std::lock_guard lock(m_lock);
    if (!m_usedProofs.contains(*nonce))
        return false;
    int &taken = m_reports[*nonce];
    // A proof that has spent its reports is refused before the address is charged for it.
    if (taken >= mostReportsPerVisit
        || !take(m_reportsPerAddress, address, reportsPerAddressPerMinute, nowMs))
        return false;
    ++taken;
    return true;
}

bool ViewLedger::mayReport(const QString &token, QByteArrayView proof, qint64 nowMs) const
{
    const auto nonce = checkedNonce(token, proof, nowMs);
    if (!nonce)
        return false;
    const std::lock_guard lock(m_lock);
    return m_usedProofs.contains(*nonce) && m_reports.value(*nonce) < mostReportsPerVisit;
}

// Four bytes give eight hex digits: the same address keeps its name while the key stays, though
// two addresses may share one.
QString ViewLedger::pseudonym(const QByteArray &address) const
{
    return u"client-"_qs + QString::fromLatin1(mac("address\n" + address).left(4).toHex());
}

void ViewLedger::note(const ViewNote &view)
{
    {
        const std::lock_guard lock(m_queueLock);
        if (m_queue.size() >= mostQueued)
            return;
        m_queue.append(view);
        if (m_queue.size() < writeAtOnce)
            return;
    }
    m_wake.notify_one();
}

// Reports yield to views: with 15000 views and 5000 reports waiting, a report is dropped while a
// view still enters.
void ViewLedger::note(const AttentionNote &report)
{
    {
        const std::lock_guard lock(m_queueLock);
        if (m_queue.size() + m_reportQueue.size() >= mostQueued)
            return;
        m_reportQueue.append(report);
        if (m_reportQueue.size() < writeAtOnce)
            return;
    }
    m_wake.notify_one();
}

// Call once: assigning to a std::thread that is still running ends the program. The members are
// set first because the new thread reads them.
void ViewLedger::startWriting(StoreFactory connect, qint64 windowMs)
{
    m_connect = std::move(connect);
    m_windowMs = windowMs;
    m_writer = std::thread([this] { write(); });
}

// Blocks until the writer has finished its last round. A repeated call, such as the destructor's,
// finds nothing to join.
void ViewLedger::stopWriting()
{
    if (!m_writer.joinable())
        return;
    {
        const std::lock_guard lock(m_queueLock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void ViewLedger::write()
{
    const std::unique_ptr<PortfolioStore> store = m_connect();
    std::unique_lock lock(m_queueLock);
    for (;;) {
        // A timeout ends the wait as well, so a small batch goes out without any wake-up.
        m_wake.wait_for(lock, writeEvery, [this] {
            return m_stopping || m_queue.size() >= writeAtOnce
                || m_reportQueue.size() >= writeAtOnce;
        });
        // Read under the same lock as the swaps, so the last round takes everything queued before
        // the stop.
        const bool last = m_stopping;
        QList<ViewNote> batch;
        batch.swap(m_queue);
        QList<AttentionNote> reports;
        reports.swap(m_reportQueue);
        lock.unlock();
        if (!batch.isEmpty()) {
            if (auto written = store->views().recordViews(batch, m_windowMs); !written) {
                qCWarning(lcServer).noquote()
                    << "Views wait to be written:" << written.error().message;
                // A passing fault keeps them for the next try, ahead of the newer ones,
                // while there is room; any other would refuse them again.
                const bool passing = written.error().kind == ServerErrorKind::Unavailable
                    || written.error().kind == ServerErrorKind::Conflict;
                lock.lock();
                // With 500 failed views and 19600 newer ones the sum passes 20000, and the failed
                // batch is dropped.
                if (passing && !last && m_queue.size() + batch.size() <= mostQueued)
                    m_queue = batch + m_queue;
                lock.unlock();
            }
        }
        // After the views, so that a visit's row is there before its first report. A
        // report is a total so far: one lost to a fault is made good by the next.
        if (!reports.isEmpty()) {
            if (auto written = store->views().recordAttention(reports); !written)
                qCWarning(lcServer).noquote()
                    << "Attention reports were not written:" << written.error().message;
        }
        lock.lock();
        if (last)
            return;
    }
}

} // namespace vellora::server
