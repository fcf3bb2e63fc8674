// The real client in a real window under the faults a desktop sees: servers that answer
// garbage, cut answers short, answer 20 MB, never answer or die mid-answer; a box file
// damaged between two runs; a disk that fills up in the middle of a write; and kill -9
// in the middle of a favourite toggle. In every case the client must not crash, its
// window must keep answering (a watchdog times its user-interface thread) and no stored
// favourite may be lost.

#include "acceptance/desktop.h"
#include "acceptance/misbehaving_server.h"
#include "store/crc32.h"
#include "support/reference_server.h"
#include "support/test_ca.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTest>
#include <QtEndian>

using namespace vellora;
using namespace vellora::test;

namespace {

constexpr qint64 longestAllowedStepMs = 100;
#ifdef VELLORA_SANITIZED
// The sanitizers slow every step several times over: the times are reported, not judged.
constexpr bool judgeStepTimes = false;
#else
constexpr bool judgeStepTimes = true;
#endif
constexpr QPoint firstCardPicture { 160, 290 };

QPoint heartOfCard(int index)
{
    return { 280 + 313 * (index % 4), 430 + 301 * (index / 4) };
}

QString boxTool()
{
    return QStringLiteral(VELLORA_BINARY_DIR "/tools/vellora_box/vellora-box");
}

// vellora-box check: 0 whole, 1 damaged tail, 2 undecodable.
int checkBox(const QString &path, QString *output = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(boxTool(), { u"check"_qs, path });
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = QString::fromUtf8(tool.readAll());
    return tool.exitCode();
}

QStringList favouritesIn(const QString &boxPath)
{
    QProcess tool;
    tool.start(boxTool(), { u"dump"_qs, boxPath });
    tool.waitForFinished(30000);
    const QJsonObject entries = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    QStringList names;
    for (const QJsonValue &project : entries[u"projects"_qs][u"projects"_qs].toArray()) {
        if (project[u"isFavorite"_qs].toBool())
            names.append(project[u"projectName"_qs].toString());
    }
    names.sort();
    return names;
}

struct Frame
{
    qsizetype offset;
    qsizetype length;
};

// The frames of a box file up to the first one that is not whole: a length of at least
// 8 that stays inside the file, and a checksum that matches.
QList<Frame> validFrames(const QByteArray &file)
{
    QList<Frame> frames;
    qsizetype offset = 0;
    while (file.size() - offset >= 4) {
        const qsizetype length = qFromLittleEndian<quint32>(file.constData() + offset);
        if (length < 8 || length > file.size() - offset)
            break;
        const quint32 stored = qFromLittleEndian<quint32>(file.constData() + offset + length - 4);
        if (crc32(QByteArrayView(file).sliced(offset, length - 4)) != stored)
            break;
        frames.append({ offset, length });
        offset += length;
    }
    return frames;
}

} // namespace

class RobustnessTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void badServer_leavesTheWindowAnsweringAndTheFavouritesStored_data();
    void badServer_leavesTheWindowAnsweringAndTheFavouritesStored();
    void damagedBox_reopensWithWhatItsWholeFramesHold_data();
    void damagedBox_reopensWithWhatItsWholeFramesHold();
    void failingWrite_keepsTheStoredFavourites();
    void killDuringToggle_losesNoOtherFavourite();

private:
    std::unique_ptr<ClientWindow> startClient(
        const QString &serverUrl, const QList<QPair<QString, QString>> &environment = {});
    // The names of the last "Grid shows" line after position from; favourites only when
    // asked.
    // Waits until the page has settled on a list after a synchronisation started at from.
    static bool waitForSyncEnd(ClientWindow &client, qsizetype from, int timeoutMs = 30000);
    void closeAndCheck(ClientWindow &client);

    TestCertificateAuthority m_ca;
    QTemporaryDir m_serverData;
    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<MisbehavingServer> m_fake;
    std::unique_ptr<DesktopSession> m_session;
    std::unique_ptr<ClientWindow> m_client; // the one running now, for the failure log
    QString m_code;
    QStringList m_favourites; // stored before the faults
};

void RobustnessTests::initTestCase()
{
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    m_server = std::make_unique<ReferenceServer>(m_ca.server(), m_serverData.filePath(u"data"_qs));
    m_code = m_server->addCode({ u"--email"_qs, u"demo@vellora.example"_qs });
    QVERIFY2(!m_code.isEmpty(), qPrintable(m_server->errorString()));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

    // What the real server lists for a synchronisation, for the stand-in to answer with.
    QNetworkAccessManager network;
    QNetworkRequest request { QUrl(m_server->baseUrl() + u"/project/ListingForApp"_qs) };
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_ca.caCertificates());
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_qs);
    const QJsonObject body { { u"accessCode"_qs, m_code }, { u"deviceId"_qs, QJsonValue() } };
    std::unique_ptr<QNetworkReply> reply(
        network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
    const QByteArray listing = reply->readAll();
    QVERIFY2(listing.contains("\"projects\""), listing.constData());
    m_fake = std::make_unique<MisbehavingServer>(m_ca.server());
    m_fake->setListing(listing);
    QVERIFY(m_fake->listen());

    // Signed in against the real server, with two favourites stored.
    m_session = std::make_unique<DesktopSession>();
    QVERIFY2(m_session->isValid(), qPrintable(m_session->errorString()));
    m_client = startClient(m_server->baseUrl());
    QVERIFY(m_client);
    QVERIFY(m_client->waitForLog(u"Route: /"_qs));
    qsizetype from = m_client->logSize();
    m_client->signIn(u"demo@vellora.example"_qs, m_code);
    QVERIFY(m_client->waitForLog(u"Route: /home"_qs, 60000, from));
    QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 30000, from));
    QVERIFY(waitForSyncEnd(*m_client, from));
    m_client->settled();
    const QStringList grid = m_client->gridShown(from);
    QVERIFY(grid.size() >= 8);
    m_client->click(heartOfCard(0));
    QTRY_COMPARE_WITH_TIMEOUT(m_session->storedFavourites(), QStringList { grid[0] }, 10000);
    m_client->click(heartOfCard(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_session->storedFavourites().size(), 2, 10000);
    m_favourites = m_session->storedFavourites();
    closeAndCheck(*m_client);
}

void RobustnessTests::cleanupTestCase()
{
    cleanup();
}

void RobustnessTests::cleanup()
{
    if (QTest::currentTestFailed() && m_client)
        qInfo().noquote() << "client log:\n" << m_client->log().right(6000);
    m_client.reset();
}

std::unique_ptr<ClientWindow> RobustnessTests::startClient(
    const QString &serverUrl, const QList<QPair<QString, QString>> &environment)
{
    auto client = std::make_unique<ClientWindow>(*m_session, serverUrl, m_ca.caCertificatePath());
    for (const auto &[name, value] : environment)
        client->setEnvironment(name, value);
    if (!client->start()) {
        qWarning().noquote() << "the client did not start:" << client->errorString();
        return {};
    }
    return client;
}

bool RobustnessTests::waitForSyncEnd(ClientWindow &client, qsizetype from, int timeoutMs)
{
    static const QRegularExpression settled(
        u"Sync indicator state: (ProjectLoaded|ProjectFiltered|ProjectError)"_qs);
    QDeadlineTimer deadline(timeoutMs);
    while (!client.log().mid(from).contains(settled)) {
        if (deadline.hasExpired() || !client.isRunning())
            return false;
        client.waitForLog(u"Sync indicator state:"_qs, 100, client.logSize());
    }
    return true;
}

void RobustnessTests::closeAndCheck(ClientWindow &client)
{
    // A case can be over in a few milliseconds once the window is up; the window is
    // watched a little longer, on the page where the case left it.
    QTRY_VERIFY_WITH_TIMEOUT(client.watchdog().answered() >= 20 || !client.isRunning(), 10000);
    client.watchdog().stop(); // a ping still unanswered counts
    const QString answers = client.watchdog().report(longestAllowedStepMs);
    const bool calm = client.watchdog().stallsOver(longestAllowedStepMs).isEmpty();
    qInfo().noquote() << QTest::currentTestFunction() << QTest::currentDataTag()
                      << "window answers:" << answers;
    QVERIFY2(client.close(), qPrintable(client.errorString()));
    QVERIFY(!client.crashed());
    QCOMPARE(client.exitCode(), 0); // under the sanitizers: nothing to report either
    QVERIFY2(calm || !judgeStepTimes, qPrintable(answers));
}

void RobustnessTests::badServer_leavesTheWindowAnsweringAndTheFavouritesStored_data()
{
    QTest::addColumn<MisbehavingServer::Answer>("answer");
    QTest::newRow("garbage instead of HTTP") << MisbehavingServer::Answer::HttpGarbage;
    QTest::newRow("garbage JSON") << MisbehavingServer::Answer::JsonGarbage;
    QTest::newRow("truncated") << MisbehavingServer::Answer::Truncated;
    QTest::newRow("20 MB") << MisbehavingServer::Answer::Huge;
    QTest::newRow("never answers") << MisbehavingServer::Answer::Silent;
    QTest::newRow("dies mid-answer") << MisbehavingServer::Answer::DiesMidAnswer;
}

void RobustnessTests::badServer_leavesTheWindowAnsweringAndTheFavouritesStored()
{
    QFETCH(MisbehavingServer::Answer, answer);
    // The page's own synchronisation when it opens gets the real list; the user's F5
    // meets the fault.
    m_fake->setAnswers({ MisbehavingServer::Answer::Good, answer });
    m_client = startClient(m_fake->baseUrl());
    QVERIFY(m_client);
    QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 30000));
    QVERIFY(waitForSyncEnd(*m_client, 0));
    QCOMPARE(m_client->gridShown(0, true), m_favourites);

    qsizetype from = m_client->logSize();
    m_client->key(u"F5"_qs);
    QVERIFY(m_client->waitForLog(u"Sync indicator state: ProjectSyncingState"_qs, 10000, from));
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->requests() >= 2, 10000);
    if (answer == MisbehavingServer::Answer::Silent) {
        // While the answer does not come, the user goes on: a project's details and back.
        qsizetype opened = m_client->logSize();
        m_client->click(firstCardPicture);
        QVERIFY(m_client->waitForLog(u"Pushed: projectDetailsPage"_qs, 10000, opened));
        opened = m_client->logSize();
        m_client->key(u"Escape"_qs);
        QVERIFY(m_client->waitForLog(u"Popped: projectDetailsPage"_qs, 10000, opened));
        QVERIFY(!m_client->log().mid(from).contains(u"Sync indicator state: ProjectLoaded"_qs));
    } else {
        QVERIFY(waitForSyncEnd(*m_client, from));
        QVERIFY2(!m_client->log().mid(from).contains(u"ProjectError"_qs),
            "a failed synchronisation shows the stored list, not an error");
        if (answer == MisbehavingServer::Answer::DiesMidAnswer) {
            // Nothing listens any more.
            from = m_client->logSize();
            m_client->key(u"F5"_qs);
            QVERIFY(
                m_client->waitForLog(u"Sync indicator state: ProjectSyncingState"_qs, 10000, from));
            QVERIFY(waitForSyncEnd(*m_client, from));
        }
        // The list is still there, favourites and all.
        from = m_client->logSize();
        m_client->key(u"ctrl+f"_qs);
        m_client->type(u"a"_qs);
        QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 10000, from));
        from = m_client->logSize();
        m_client->key(u"Escape"_qs);
        QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 10000, from));
        QCOMPARE(m_client->gridShown(from, true), m_favourites);
    }
    closeAndCheck(*m_client);
    QCOMPARE(m_session->storedFavourites(), m_favourites);
}

void RobustnessTests::damagedBox_reopensWithWhatItsWholeFramesHold_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("torn last frame") << u"torn"_qs;
    QTest::newRow("flipped byte in the last frame") << u"flip-last"_qs;
    QTest::newRow("flipped byte in the frame before") << u"flip-before-last"_qs;
    QTest::newRow("garbage after the last frame") << u"garbage"_qs;
    QTest::newRow("a length that runs past the end") << u"long-length"_qs;
}

void RobustnessTests::damagedBox_reopensWithWhatItsWholeFramesHold()
{
    QFETCH(QString, damage);
    QFile file(m_session->boxPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    QList<Frame> frames = validFrames(bytes);
    QCOMPARE(frames.last().offset + frames.last().length, bytes.size());
    if (frames.size() < 3) {
        // Every start writes the list the page's synchronisation brings.
        m_client = startClient(m_server->baseUrl());
        QVERIFY(m_client && m_client->waitForLog(u"Grid shows"_qs, 30000));
        closeAndCheck(*m_client);
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        file.close();
        frames = validFrames(bytes);
    }
    QVERIFY(frames.size() >= 3);
    const Frame last = frames.last();
    const Frame beforeLast = frames[frames.size() - 2];
    if (damage == u"torn")
        bytes.truncate(last.offset + last.length / 2);
    else if (damage == u"flip-last")
        bytes[last.offset + last.length / 2] = char(bytes[last.offset + last.length / 2] ^ 0x5a);
    else if (damage == u"flip-before-last")
        bytes[beforeLast.offset + 9] = char(bytes[beforeLast.offset + 9] ^ 0x01);
    else if (damage == u"garbage")
        bytes += QByteArray("\x30\x00\x00\x00garbage that is not a frame", 31);
    else if (damage == u"long-length")
        qToLittleEndian<quint32>(quint32(bytes.size()), bytes.data() + last.offset);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    // What opening promises: every frame before the first damaged one, and nothing else.
    const QList<Frame> whole = validFrames(bytes);
    QTemporaryDir expectedDir;
    QFile expected(expectedDir.filePath(u"projects.box"_qs));
    QVERIFY(expected.open(QIODevice::WriteOnly));
    expected.write(bytes.left(whole.last().offset + whole.last().length));
    expected.close();
    const QStringList promised = favouritesIn(expected.fileName());
    // Each run's opening synchronisation stores the favourites again, so the frames
    // before the damage hold all of them.
    QCOMPARE(promised, m_favourites);

    m_client = startClient(m_server->baseUrl());
    QVERIFY(m_client);
    QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 30000));
    QVERIFY(m_client->log().contains(u"Recovering corrupted box."_qs));
    QVERIFY(waitForSyncEnd(*m_client, 0));
    QCOMPARE(m_client->gridShown(0, true), promised);
    closeAndCheck(*m_client);
    QCOMPARE(m_session->storedFavourites(), promised);
    QString report;
    QCOMPARE(checkBox(m_session->boxPath(), &report), 0);
}

void RobustnessTests::failingWrite_keepsTheStoredFavourites()
{
#if defined(__SANITIZE_ADDRESS__)
    const QString asan = u"verify_asan_link_order=0"_qs;
#else
    const QString asan;
#endif
    // The first 100 bytes of the next write go to the disk, then it is full.
    m_client = startClient(m_server->baseUrl(),
        { { u"LD_PRELOAD"_qs, QStringLiteral(VELLORA_WRITE_FAULT_LIBRARY) },
            { u"VELLORA_FAULT_FILE"_qs, QFileInfo(m_session->boxPath()).fileName() },
            { u"VELLORA_FAULT_WRITE_BUDGET"_qs, u"100"_qs }, { u"ASAN_OPTIONS"_qs, asan } });
    QVERIFY(m_client);
    QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 30000));
    QVERIFY(waitForSyncEnd(*m_client, 0));
    // The list the synchronisation brought could not be stored; it is shown all the same.
    QVERIFY(m_client->waitForLog(u"Could not store the project list"_qs, 10000));
    const QStringList grid = m_client->gridShown(0);
    QCOMPARE(m_client->gridShown(0, true), m_favourites);

    // Un-marking a stored favourite cannot be stored either: the user is told, and the
    // mark stays what the disk holds.
    const qsizetype from = m_client->logSize();
    m_client->click(heartOfCard(int(grid.indexOf(m_favourites.first()))));
    QVERIFY(m_client->waitForLog(u"Sync indicator state: ProjectError"_qs, 10000, from));
    QVERIFY(m_client->log().mid(from).contains(
        u"Error updating favorite status: The favourite mark could not be stored"_qs));
    closeAndCheck(*m_client);
    QCOMPARE(m_session->storedFavourites(), m_favourites);
    QCOMPARE(checkBox(m_session->boxPath()), 0);
}

void RobustnessTests::killDuringToggle_losesNoOtherFavourite()
{
    // Milliseconds between the click on a heart and kill -9.
    const QList<int> delays { 0, 0, 2, 5, 10, 20, 40, 80 };
    for (qsizetype round = 0; round < delays.size(); ++round) {
        const QStringList before = m_session->storedFavourites();
        m_client = startClient(m_server->baseUrl());
        QVERIFY(m_client);
        QVERIFY2(m_client->waitForLog(u"Grid shows"_qs, 30000),
            "the client did not come back to its page");
        QVERIFY(waitForSyncEnd(*m_client, 0));
        const QStringList grid = m_client->gridShown(0);
        QCOMPARE(m_client->gridShown(0, true), before);
        const int card = int(round % 4);
        const QString toggled = grid.value(card);

        m_client->click(heartOfCard(card));
        QThread::usleep(delays[round] * 1000);
        const QString answers = m_client->watchdog().report(longestAllowedStepMs);
        const bool calm = m_client->watchdog().stallsOver(longestAllowedStepMs).isEmpty();
        m_client->kill();
        QVERIFY2(calm || !judgeStepTimes, qPrintable(answers));

        QString report;
        const int check = checkBox(m_session->boxPath(), &report);
        QVERIFY2(check == 0 || check == 1, qPrintable(report)); // at worst a torn tail
        const QStringList after = m_session->storedFavourites();
        for (const QString &name : before)
            QVERIFY2(after.contains(name) || name == toggled,
                qPrintable(u"round %1 lost %2"_qs.arg(round).arg(name)));
        for (const QString &name : after)
            QVERIFY2(before.contains(name) || name == toggled,
                qPrintable(u"round %1 gained %2"_qs.arg(round).arg(name)));
    }
    // And once more, to see it come back after the last kill.
    const QStringList stored = m_session->storedFavourites();
    m_client = startClient(m_server->baseUrl());
    QVERIFY(m_client);
    QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 30000));
    QVERIFY(waitForSyncEnd(*m_client, 0));
    QCOMPARE(m_client->gridShown(0, true), stored);
    closeAndCheck(*m_client);
    QCOMPARE(m_session->storedFavourites(), stored);
}

VELLORA_DESKTOP_TEST_MAIN(RobustnessTests)
#include "robustness_tests.moc"
