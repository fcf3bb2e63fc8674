/*
 * Feeds raw bytes to RequestParser and compares the state, status, path and flags it ends with to
 * values listed in data tables. parse() drives a fresh parser for one row and copies its results
 * into an Outcome, so the test slots hold only expectations. The framing rows run under three ways
 * of cutting the input, because a result must not depend on where reads happen to split.
 * Pipelining and the corpus replay work without parse(), and the remaining slots check peer
 * grouping by address and the limits on JSON text. The tests share no parser, so they depend on no
 * order among themselves.
 */
#include "common/json_shape.h"
#include "http/http_server.h"
#include "http/request_parser.h"
#include "http_request_fuzz_input.h"

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using vellora::server::HttpLimits;
using vellora::server::HttpServer;
using vellora::server::JsonBudget;
using vellora::server::RequestParser;

namespace {

// A snapshot taken when parsing stops, so a test can compare results after the parser itself is
// gone.
struct Outcome
{
    RequestParser::State state = RequestParser::State::NeedMore;
    int status = 0;
    bool keepAlive = false;
    // True once takeContinue() has answered true after any piece, not just the last one.
    bool continueDue = false;
    QByteArray path;
    QByteArray body;
};

// Feeds the bytes in pieces of the given sizes (repeated), or whole when empty.
Outcome parse(const QByteArray &bytes, const QList<int> &pieces = {})
{
    RequestParser parser { HttpLimits {} };
    Outcome outcome;
    qsizetype at = 0;
    // The sizes in pieces must be positive, since a piece of zero bytes does not move the position
    // forward.
    for (int i = 0; at < bytes.size(); ++i) {
        // The list is cycled and the last piece is cut to what is left: 12 bytes with { 3, 7, 1 }
        // are fed as 3, 7, 1 and 1. The cap also keeps sliced() within the array.
        const qsizetype size = pieces.isEmpty()
            ? bytes.size()
            : std::min<qsizetype>(pieces.at(i % pieces.size()), bytes.size() - at);
        parser.feed(QByteArrayView(bytes).sliced(at, size));
        at += size;
        // takeContinue() stands on the left of || so that it is called after each piece; the other
        // way round, an earlier true would skip the call.
        outcome.continueDue = parser.takeContinue() || outcome.continueDue;
        if (parser.state() != RequestParser::State::NeedMore)
            break;
    }
    outcome.state = parser.state();
    // Whatever follows a refusal or a complete request is not read into it.
    if (outcome.state != RequestParser::State::NeedMore) {
        // A whole extra request is offered to a parser that has already stopped. If that moves its
        // state, the outcome becomes NeedMore, which the checks for Complete and Failed then
        // reject.
        parser.feed("GET /after HTTP/1.1\r\nHost: a\r\n\r\n");
        if (parser.state() != outcome.state)
            outcome.state = RequestParser::State::NeedMore;
    }
    // These are read after the extra request was fed, so a parser that let it overwrite the
    // finished one shows "/after" as its path.
    outcome.status = parser.errorStatus();
    outcome.keepAlive = parser.keepAlive();
    outcome.path = parser.request().path;
    outcome.body = parser.request().body;
    return outcome;
}

// The caller writes the chunk sizes, the line ends and the last chunk itself, which lets a row
// break any of them. "5\r\nhello\r\n0\r\n\r\n" is a complete body.
QByteArray chunkedPost(const QByteArray &body)
{
    return "POST /x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
}

} // namespace

// The request framing rules of RFC 9110 and RFC 9112, one row per requirement on what a
// server must do with a request, named after the section that sets it.
class HttpParserTests : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by name: the one ending in _data fills the rows, then
    // the other runs once per row. Rename both together.
    void framing_followsTheRfc_data();
    void framing_followsTheRfc();
    void path_isDecodedOnceAndNormalised_data();
    void path_isDecodedOnceAndNormalised();
    void pipelinedRequests_areReadOneByOne();
    void fuzzCorpus_readsTheSameInAnyPieces();
    void peerGroups_joinAnIpv6Slash64_data();
    void peerGroups_joinAnIpv6Slash64();
    void jsonShape_refusesBombsAndControlBytes_data();
    void jsonShape_refusesBombsAndControlBytes();
};

void HttpParserTests::framing_followsTheRfc_data()
{
    // Each row must stream its values in this column order and with these exact types. keepAlive
    // is compared only where status is 0, and continueDue only in the rows whose name starts with
    // "9110 10.1.1"; elsewhere they are filler.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status"); // 0: read as a complete request
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<bool>("continueDue");

    // Stops before the empty line that ends the head, so a row can append more fields. As + binds
    // tighter than <<, the joined bytes form one column value.
    const QByteArray get = "GET / HTTP/1.1\r\nHost: localhost\r\n";
    QTest::newRow("9112 3: a plain request is read") << get + "\r\n" << 0 << true << false;
    QTest::newRow("9112 2.2: empty lines before a request are skipped") << "\r\n\r\n" + get + "\r\n"
                                                                        << 0 << true << false;
    QTest::newRow("9112 3.2: HTTP/1.1 without Host is 400")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 3.2: Host twice is 400") << get + "Host: localhost\r\n\r\n"
                                                 << 400 << false << false;
    QTest::newRow("9112 3.2: an empty Host is 400")
        << QByteArray("GET / HTTP/1.1\r\nHost:\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 3.2: a malformed Host is 400")
        << QByteArray("GET / HTTP/1.1\r\nHost: local/host\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 3.2: HTTP/1.0 may leave Host out")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << 0 << false << false;
    QTest::newRow("9112 2.2: a bare LF ends nothing, 400")
        << QByteArray("GET / HTTP/1.1\nHost: localhost\n\n") << 400 << false << false;
    QTest::newRow("9112 2.2: a bare CR is 400")
        << QByteArray("GET / HTTP/1.1\r\nHost: local\rhost\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 5.2: obsolete line folding is 400") << get + "X-A: 1\r\n 2\r\n\r\n"
                                                            << 400 << false << false;
    QTest::newRow("9112 5.1: whitespace before the colon is 400") << get + "X-A : 1\r\n\r\n"
                                                                  << 400 << false << false;
    QTest::newRow("9110 5.5: NUL in a field value is 400")
        << get + QByteArray("X-A: a\0b\r\n\r\n", 11) << 400 << false << false;
    // The letter after \x01 must not be a hexadecimal digit, or the compiler would read it as part
    // of the escape.
    QTest::newRow("9110 5.5: a control character in a field value is 400") << get
            + "X-A: a\x01z\r\n\r\n" << 400 << false << false;
    QTest::newRow("9112 3: a control character in the target is 400")
        << QByteArray("GET /a\x7f HTTP/1.1\r\nHost: a\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 3: two spaces in the request line are 400")
        << QByteArray("GET  / HTTP/1.1\r\nHost: a\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 2.3: HTTP/1 is a malformed version, 400")
        << QByteArray("GET / HTTP/1\r\nHost: a\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 2.3: HTTP/01.01 is a malformed version, 400")
        << QByteArray("GET / HTTP/01.01\r\nHost: a\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 2.3: the version name is case-sensitive, 400")
        << QByteArray("GET / http/1.1\r\nHost: a\r\n\r\n") << 400 << false << false;
    QTest::newRow("9110 15.6.6: another major version is 505")
        << QByteArray("GET / HTTP/2.0\r\nHost: a\r\n\r\n") << 505 << false << false;
    QTest::newRow("9112 3.2.4: OPTIONS * is read")
        << QByteArray("OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n") << 0 << true << false;
    QTest::newRow("9112 3.2.4: * is for OPTIONS only, 400")
        << QByteArray("GET * HTTP/1.1\r\nHost: a\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 3.2.2: the absolute form is accepted")
        << QByteArray("GET https://localhost:9002/ HTTP/1.1\r\nHost: localhost\r\n\r\n") << 0
        << true << false;
    QTest::newRow("9112 3: a malformed escape in the target is 400")
        << QByteArray("GET /a%zz HTTP/1.1\r\nHost: a\r\n\r\n") << 400 << false << false;
    // The request line comes to 9014 bytes, above 8192 but below the 16 KiB allowed for the head,
    // so the answer tells the two limits apart.
    QTest::newRow("9110 15.5.15: a request line over 8 KiB is 414")
        << "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n"
        << 414 << false << false;
    // Here the request line is short and a single field passes 16384 bytes, so the head limit
    // answers instead of the one for the request line.
    QTest::newRow("6585 5: a head over 16 KiB is 431") << get + "X-A: " + QByteArray(17000, 'a')
            + "\r\n\r\n" << 431 << false << false;
    // HTTP/1.1 keeps the connection by default, so false here proves that Close was found as the
    // second list item and in spite of its capital.
    QTest::newRow("9110 7.6.1: Connection is a list of tokens") << get
            + "Connection: foo, Close\r\n\r\n" << 0 << false << false;
    QTest::newRow("9112 9.3: HTTP/1.0 keeps the connection only when asked")
        << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << 0 << true << false;

    const QByteArray post = "POST /x HTTP/1.1\r\nHost: a\r\n";
    QTest::newRow("9112 6.3: differing Content-Length fields are 400")
        << post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab" << 400 << false << false;
    QTest::newRow("9112 6.3: a signed Content-Length is 400")
        << post + "Content-Length: +1\r\n\r\na" << 400 << false << false;
    // No body follows, so the refusal has to come from the declared length alone.
    QTest::newRow("9110 15.5.14: a declared body over 1 MiB is 413") << post
            + "Content-Length: 2000000\r\n\r\n" << 413 << false << false;
    // This value does not fit in 64 bits and counts as malformed. The 9000000000000000000 of a
    // later row still fits a signed 64-bit integer, so that one is merely too large and gets 413.
    QTest::newRow("9112 6.3: a Content-Length too long to be a number is 400") << post
            + "Content-Length: 99999999999999999999999\r\n\r\n" << 400 << false << false;
    QTest::newRow("9112 6.3: a well-formed Content-Length over the limit is 413") << post
            + "Content-Length: 9000000000000000000\r\n\r\n" << 413 << false << false;
    // The body is valid chunked data, which leaves the two competing length fields as the only
    // reason to refuse.
    QTest::newRow("9112 6.1: Transfer-Encoding beside Content-Length is 400")
        << post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
        << 400 << false << false;
    QTest::newRow("9112 6.1: chunked not last is 400")
        << post + "Transfer-Encoding: chunked, gzip\r\n\r\n"
        << 400 << false << false;
    QTest::newRow("9112 6.1: a coding without chunked is 400") << post
            + "Transfer-Encoding: gzip\r\n\r\n" << 400 << false << false;
    QTest::newRow("9112 7: chunked twice is 400")
        << post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
        << 400 << false << false;
    // The body's end could be found, since chunked comes last, but the inner coding is not
    // supported: hence 501, where gzip alone gets 400.
    QTest::newRow("9112 6.1: an unknown coding before chunked is 501")
        << post + "Transfer-Encoding: gzip, chunked\r\n\r\n"
        << 501 << false << false;
    QTest::newRow("9112 6.1: Transfer-Encoding in HTTP/1.0 is faulty framing, 400")
        << QByteArray("POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400
        << false << false;
    QTest::newRow("9112 6.1: coding names are case-insensitive")
        << post + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n"
        << 0 << true << false;

    QTest::newRow("9112 7.1: a chunked body is read")
        << chunkedPost("5\r\nhello\r\n0\r\n\r\n") << 0 << true << false;
    QTest::newRow("9112 7.1: a size with a sign is 400")
        << chunkedPost("+0\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 7.1: a size with 0x is 400")
        << chunkedPost("0x5\r\nhello\r\n0\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 7.1: a size after a space is 400")
        << chunkedPost(" 5\r\nhello\r\n0\r\n\r\n") << 400 << false << false;
    // Whitespace after the size is accepted only when an extension follows, as in the "5 ; a=b"
    // row further down.
    QTest::newRow("9112 7.1: a size followed by a space only is 400")
        << chunkedPost("5 \r\nhello\r\n0\r\n\r\n") << 400 << false << false;
    // After five bytes the parser must find CR LF; it meets the exclamation mark instead.
    QTest::newRow("9112 7.1: a chunk longer than its size is 400")
        << chunkedPost("5\r\nhello!\r\n0\r\n\r\n") << 400 << false << false;
    // The size is hexadecimal: a 1 with sixteen zeros is 2^64, one more than 64 bits can hold.
    QTest::newRow("9112 7.1: a chunk size too long to be a number is 400")
        << chunkedPost("10000000000000000\r\n") << 400 << false << false;
    // The value is 5 although there are more than sixteen digits, so an overflow check must go by
    // value and not count digits.
    QTest::newRow("9112 7.1: leading zeros do not make a size too long")
        << chunkedPost("000000000000000000005\r\nhello\r\n0\r\n\r\n") << 0 << true << false;
    QTest::newRow("9112 7.1: a well-formed chunk size over the limit is 413")
        << chunkedPost("fffffffffffff\r\n") << 413 << false << false;
    // The limit applies to the sum of the chunks: 0xfffff is 1048575, one byte below 1 MiB, and
    // the two bytes announced next bring it to 1048577.
    QTest::newRow("9112 7.1: chunks over 1 MiB are 413")
        << chunkedPost("fffff\r\n") + QByteArray(0xfffff, 'a') + "\r\n2\r\nab\r\n"
        << 413 << false << false;
    // Covers blanks around the separators, an escaped quote inside a quoted value, and a name
    // without a value on the last chunk.
    QTest::newRow("9112 7.1.1: extensions with token and quoted values are read")
        << chunkedPost("5 ; a=b;c = \"d \\\" e\"\r\nhello\r\n0;z\r\n\r\n") << 0 << true << false;
    QTest::newRow("9112 7.1.1: an extension without a name is 400")
        << chunkedPost("5;=b\r\nhello\r\n0\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 7.1.1: an extension value that is not a token is 400")
        << chunkedPost("5;a=b@c\r\nhello\r\n0\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 7.1.1: an unclosed quoted extension is 400")
        << chunkedPost("5;a=\"b\r\nhello\r\n0\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 7.1.1: a control character in an extension is 400")
        << chunkedPost("5;a=\x01\r\nhello\r\n0\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 7.1.1: extensions are bounded, 400")
        << chunkedPost("5;a=" + QByteArray(5000, 'b') + "\r\nhello\r\n0\r\n\r\n") << 400 << false
        << false;
    QTest::newRow("9112 7.1.2: trailer fields are read past")
        << chunkedPost("5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n") << 0 << true << false;
    QTest::newRow("9112 7.1.2: a malformed trailer field is 400")
        << chunkedPost("5\r\nhello\r\n0\r\nnot a field\r\n\r\n") << 400 << false << false;
    QTest::newRow("9112 7.1.2: a folded trailer field is 400")
        << chunkedPost("0\r\nX-A: 1\r\n 2\r\n\r\n") << 400 << false << false;
    // The 17000 bytes come after the body, so a limit applied only to the request head would miss
    // them.
    QTest::newRow("9112 7.1.2: trailers are bounded, 431")
        << chunkedPost("0\r\nX-A: " + QByteArray(17000, 'a') + "\r\n\r\n") << 431 << false << false;

    // Three body bytes are declared and none sent, which leaves the parser waiting at the point
    // where the interim answer is due.
    QTest::newRow("9110 10.1.1: 100-continue is due to HTTP/1.1")
        << post + "Expect: 100-continue\r\nContent-Length: 3\r\n\r\n"
        << 0 << true << true;
    QTest::newRow("9110 10.1.1: no 100-continue for HTTP/1.0")
        << QByteArray("POST /x HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n") << 0
        << false << false;
}

void HttpParserTests::framing_followsTheRfc()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, keepAlive);
    // The branch is chosen by the row's name, so a 100-continue row that loses this prefix would
    // be expected to complete and would fail.
    QFETCH(bool, continueDue);
    // The 100-continue rows stop before the body: the client waits for the interim answer.
    const bool waitsForBody = QByteArray(QTest::currentDataTag()).startsWith("9110 10.1.1");

    // Whole, byte by byte, and in a repeating mix. Single bytes put a cut inside each CR LF, chunk
    // size and field name.
    for (const QList<int> &pieces : QList<QList<int>> { {}, { 1 }, { 3, 7, 1 } }) {
        const Outcome outcome = parse(request, pieces);
        if (waitsForBody) {
            QCOMPARE(outcome.state, RequestParser::State::NeedMore);
            QCOMPARE(outcome.continueDue, continueDue);
            continue;
        }
        // A refused request is checked for its status only; the keepAlive value in its row is not
        // looked at.
        if (status == 0) {
            QCOMPARE(outcome.state, RequestParser::State::Complete);
            QCOMPARE(outcome.keepAlive, keepAlive);
            QVERIFY(outcome.path != "/after");
        } else {
            QCOMPARE(outcome.state, RequestParser::State::Failed);
            QCOMPARE(outcome.status, status);
        }
    }
}

// Each row pairs a request target with the path the parser should report for it.
void HttpParserTests::path_isDecodedOnceAndNormalised_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain") << QByteArray("/portfolio/abc") << QByteArray("/portfolio/abc");
    QTest::newRow("escaped letter")
        << QByteArray("/%70ortfolio/abc") << QByteArray("/portfolio/abc");
    // An encoded slash stays in its segment, so it never climbs out with "..".
    QTest::newRow("escaped slash")
        << QByteArray("/portfolio%2Fabc") << QByteArray("/portfolio%2Fabc");
    // The dots share a segment with the encoded slashes, so that segment is not ".." and stays.
    // The escape itself is rewritten with capital digits, %2f to %2F.
    QTest::newRow("escaped slash after dots")
        << QByteArray("/portfolio/..%2fmedia%2fNAME") << QByteArray("/portfolio/..%2Fmedia%2FNAME");
    QTest::newRow("dot segments") << QByteArray("/x/../portfolio/./abc")
                                  << QByteArray("/portfolio/abc");
    // Escapes of dots are decoded before dot segments are removed; in the reverse order "/x/.."
    // would survive in the path.
    QTest::newRow("escaped dots") << QByteArray("/x/%2e%2E/portfolio/abc")
                                  << QByteArray("/portfolio/abc");
    // Dot segments with nothing left to remove are dropped rather than refused.
    QTest::newRow("above the root") << QByteArray("/../../a") << QByteArray("/a");
    // %25 becomes a percent sign and the resulting %70 is left alone; a second pass would turn it
    // into "p".
    QTest::newRow("decoded once only")
        << QByteArray("/%2570ortfolio/abc") << QByteArray("/%70ortfolio/abc");
    QTest::newRow("query left out") << QByteArray("/a?b=%2F") << QByteArray("/a");
    // The scheme and host are cut off before the rest is treated like an ordinary path, where %61
    // becomes "a".
    QTest::newRow("absolute form") << QByteArray("https://localhost/%61") << QByteArray("/a");
}

void HttpParserTests::path_isDecodedOnceAndNormalised()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, path);
    // Fed in one piece, since the splitting is exercised by the framing rows.
    const Outcome outcome = parse("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(outcome.state, RequestParser::State::Complete);
    QCOMPARE(outcome.path, path);
}

void HttpParserTests::pipelinedRequests_areReadOneByOne()
{
    RequestParser parser { HttpLimits {} };
    // Four requests arrive in one feed. The third has a signed chunk size, so where it ends is
    // unknown and the fourth must never be read as a request.
    parser.feed(
        "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\n"
        "Host: a\r\n\r\nPOST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n+0\r\n"
        "\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n");
    QCOMPARE(parser.state(), RequestParser::State::Complete);
    QCOMPARE(parser.request().body, QByteArray("abc"));
    // The bytes after "abc" were held back by the parser; next() goes on with them, so the second
    // request is complete without another feed.
    parser.next();
    QCOMPARE(parser.state(), RequestParser::State::Complete);
    QCOMPARE(parser.request().path, QByteArray("/b"));
    parser.next();
    // The bad chunk size is met while still reading buffered input, and the failure is final: a
    // well-formed request fed afterwards does not revive the parser.
    QCOMPARE(parser.state(), RequestParser::State::Failed);
    parser.feed("GET /more HTTP/1.1\r\nHost: a\r\n\r\n");
    QCOMPARE(parser.state(), RequestParser::State::Failed);
}

void HttpParserTests::fuzzCorpus_readsTheSameInAnyPieces()
{
    // The macro must expand to a string literal, as it is joined with the folder name at compile
    // time. Subfolders are not searched.
    QDirIterator files(QStringLiteral(VELLORA_TEST_DATA_DIR "/http_request_corpus"), QDir::Files);
    int replayed = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (quint32 seed = 0; seed < 16; ++seed) {
            QByteArray seeded = bytes;
            // Replays each file with 16 different first bytes and the rest unchanged. As 37 is
            // odd, the values stay distinct after wrapping to a byte: seed 7 gives 259, stored as
            // 3. A corpus file therefore needs at least one byte.
            seeded[0] = char(seed * 37);
            const auto fault = vellora::fuzz::runHttpRequestInput(seeded);
            // value_or() gives the message something to build from when there is no fault.
            QVERIFY2(!fault, qPrintable(file.fileName() + u": "_qs + fault.value_or(QString())));
        }
        ++replayed;
    }
    // Without this floor, a missing or empty corpus folder would skip the loop and the test would
    // pass having checked nothing.
    QVERIFY(replayed >= 10);
}

void HttpParserTests::peerGroups_joinAnIpv6Slash64_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    // The first four groups, 2001:db8:1:2, are the 64 bits that count; the next row changes the
    // last of them from 2 to 3.
    QTest::newRow("one /64") << u"2001:db8:1:2::1"_qs << u"2001:db8:1:2:ffff:ffff:ffff:ffff"_qs
                             << true;
    QTest::newRow("the next /64") << u"2001:db8:1:2::1"_qs << u"2001:db8:1:3::1"_qs << false;
    QTest::newRow("IPv4 exact") << u"192.0.2.1"_qs << u"192.0.2.2"_qs << false;
    QTest::newRow("IPv4 as mapped IPv6") << u"192.0.2.1"_qs << u"::ffff:192.0.2.1"_qs << true;
    // Mapped addresses all share their first 64 bits, so grouping them by /64 would put every IPv4
    // peer into one group. They have to be compared as IPv4.
    QTest::newRow("mapped IPv4 is not one /64")
        << u"::ffff:192.0.2.1"_qs << u"::ffff:192.0.2.9"_qs << false;
}

void HttpParserTests::peerGroups_joinAnIpv6Slash64()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    // Only equality of the two groups is tested, so the form of the group value may change freely.
    QCOMPARE(
        HttpServer::peerGroup(QHostAddress(first)) == HttpServer::peerGroup(QHostAddress(second)),
        same);
}

void HttpParserTests::jsonShape_refusesBombsAndControlBytes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    // In the raw string the backslash reaches the JSON text, so this also checks that an escaped
    // quote does not end the string.
    QTest::newRow("an object") << QByteArray(
        R"({"accessCode": "A\"B", "ids": [1, 2, {"x": null}]})")
                               << true;
    QTest::newRow("nested lists") << QByteArray(1024 * 1024, '[') << false;
    // This row and the next sit on either side of the nesting limit, so changing the default depth
    // in JsonBudget means changing both.
    QTest::newRow("32 levels") << QByteArray(32, '[') + QByteArray(32, ']') << true;
    QTest::newRow("33 levels") << QByteArray(33, '[') + QByteArray(33, ']') << false;
    // Builds 349526 empty objects in one list. Nesting is only two deep, so something other than
    // the depth limit has to refuse it.
    QByteArray objects = "[";
    while (objects.size() < 1024 * 1024)
        objects += "{},";
    objects += "{}]";
    QTest::newRow("many empty objects") << objects << false;
    QByteArray numbers = "[";
    while (numbers.size() < 1024 * 1024)
        numbers += "0,";
    numbers += "0]";
    QTest::newRow("many numbers") << numbers << false;
    // Brackets count only outside strings; counted here, they would exceed the nesting limit at
    // once.
    QTest::newRow("brackets in strings are text") << '"' + QByteArray(100000, '[') + '"' << true;
    // The explicit length of 19 carries the bytes past the NUL, where a plain C string would end.
    // The value before it is valid, so stopping at the NUL would wrongly accept the text.
    QTest::newRow("NUL after the value") << QByteArray("{\"a\": 1}\0garbage{{{", 19) << false;
    QTest::newRow("NUL in a string") << QByteArray("{\"a\": \"x\0y\"}", 12) << false;
    QTest::newRow("a tab in a string") << QByteArray("{\"a\": \"x\ty\"}") << false;
    QTest::newRow("blanks between values") << QByteArray("{\r\n\t\"a\" : 1 }") << true;
    // JSON allows only space, tab, CR and LF between values, so a general "is space" test would be
    // too generous.
    QTest::newRow("a form feed between values") << QByteArray("{\"a\":\f1}") << false;
}

void HttpParserTests::jsonShape_refusesBombsAndControlBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    // The result holds a message when the text is refused and is empty when it is accepted, so the
    // check passes when exactly one of has_value() and accepted is true.
    const auto error = vellora::server::jsonShapeError(text, JsonBudget {});
    QVERIFY2(error.has_value() != accepted, error ? qPrintable(*error) : "accepted");
}

// Runs with an event loop but no GUI, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(HttpParserTests)
#include "http_parser_tests.moc"
