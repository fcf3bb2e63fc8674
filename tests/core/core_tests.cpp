/*
 * Checks the small helpers the rest of the program builds on: scaling, text and size formatting,
 * address checks, server address resolution, link opening, secret masking, shared text blocks,
 * worker tasks and the service locator. Most follow Qt Test's table pattern, where a data function
 * lists inputs with expected results and the test of the same name fetches one row at a time.
 * Several helpers keep state for the whole process, such as the window size, the base URL, the URL
 * opener and the remembered secrets. Each test therefore sets what it depends on, and the opener
 * and the secrets are reset after use.
 */
#include "base/email_validation.h"
#include "core/navigation.h"
#include "core/on_worker.h"
#include "core/screen_util.h"
#include "core/secret_masking.h"
#include "core/server_config.h"
#include "core/service_locator.h"
#include "core/text_blocks.h"
#include "core/text_utils.h"
#include "core/url_launcher.h"
#include "support/recording_navigator.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace vellora;

// Qt Test runs the slots in the order declared here, not in that of the definitions below. A slot
// ending in _data is not run as a test; it fills the table for the slot it is named after.
class CoreTests : public QObject
{
    Q_OBJECT

private slots:
    void scaling_data();
    void scaling();
    void scaling_recomputedOnEverySizeChange();
    void capitalize_data();
    void capitalize();
    void sizes_data();
    void sizes();
    void email_data();
    void email();
    void snackBarDuration_growsWithTheText();
    void serviceLocator_lifetimes();
    void serverUrl_data();
    void serverUrl();
    void launchURL_emptyDoesNothingAndFailuresAreReported();
    void launchURL_opensOnlyWebAddresses_data();
    void launchURL_opensOnlyWebAddresses();
    void maskSecrets_hidesTheCodeInEveryForm_data();
    void maskSecrets_hidesTheCodeInEveryForm();
    void endpoint_joinsWithOneSlash();
    void textBlocks_readAsFromUtf8_data();
    void textBlocks_readAsFromUtf8();
    void textBlocks_textsStayApartAndOutliveTheirMaker();
    void onWorker_handsOverItsResultAndWhatItRaised();
};

void CoreTests::endpoint_joinsWithOneSlash()
{
    // The path begins with a slash, so a base with and one without a closing slash must both give
    // exactly one between them.
    for (const QString &base : { u"https://host:9002"_qs, u"https://host:9002/"_qs }) {
        ServerConfig::setBaseUrl(QUrl(base));
        QCOMPARE(ServerConfig::endpoint(u"/project/ListingForApp"_qs),
            u"https://host:9002/project/ListingForApp"_qs);
    }
    // A base with a path of its own keeps it. Resolving "/project/..." as a relative URL would
    // have replaced "/portfolio/"; the closing slash of the endpoint is kept as well.
    ServerConfig::setBaseUrl(QUrl(u"https://host:9002/portfolio/"_qs));
    QCOMPARE(ServerConfig::endpoint(u"/project/addProjectIds/"_qs),
        u"https://host:9002/portfolio/project/addProjectIds/"_qs);
}

// The rows carry no expected text: QString::fromUtf8 is the reference, also for malformed input.
void CoreTests::textBlocks_readAsFromUtf8_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("ascii") << QByteArray("Harbour booking");
    QTest::newRow("accents and CJK") << QByteArray("Café – 東京");
    // These four bytes are one character, U+1F680, which takes two UTF-16 units.
    QTest::newRow("outside the BMP") << QByteArray("rocket \xF0\x9F\x9A\x80 launch");
    QTest::newRow("a leading byte order mark goes") << QByteArray("\xEF\xBB\xBFtext");
    // The first two bytes of a three-byte sequence; the result must match what Qt makes of the
    // incomplete rest.
    QTest::newRow("a cut sequence at the end") << QByteArray("cut \xE6\x9D");
    QTest::newRow("longer than a block shares") << QByteArray(3000, 'x');
}

void CoreTests::textBlocks_readAsFromUtf8()
{
    QFETCH(QByteArray, utf8);
    TextBlocks blocks;
    // Twice: the second lands behind the first in the same block.
    for (int round = 0; round < 2; ++round) {
        // Passed as pointer and length, so the conversion has to go by the length rather than by a
        // terminator.
        const QString text = blocks.fromUtf8({ utf8.constData(), size_t(utf8.size()) });
        QCOMPARE(text, QString::fromUtf8(utf8));
        // QString compares null and empty as equal, so the difference needs a check of its own.
        QCOMPARE(text.isNull(), QString::fromUtf8(utf8).isNull());
        // Callers may hand utf16() on as a zero-terminated string, so the unit after the last must
        // be zero even when another text follows in the block.
        QCOMPARE(text.utf16()[text.size()], u'\0');
    }
}

void CoreTests::textBlocks_textsStayApartAndOutliveTheirMaker()
{
    // Declared outside the scope below, so the texts live on after the TextBlocks that made them
    // is destroyed.
    QList<QString> texts;
    QString survivor;
    {
        TextBlocks blocks;
        // Enough to fill several blocks.
        for (int i = 0; i < 2000; ++i) {
            // The source string ends with each round, so a text that merely pointed at these bytes
            // would be left dangling.
            const std::string utf8 = "project " + std::to_string(i);
            texts.append(blocks.fromUtf8(utf8));
        }
        survivor = blocks.fromUtf8("the last one");
    }
    // Writing to one text, even to grow it in place, leaves its neighbours as they were.
    texts[10].append(u" and more"_qs);
    // Three ways of writing are tried next to each other: growing, changing a unit in place, and
    // shortening before growing again. The last is the sharpest, as "pro" then has room behind it
    // that still lies inside the shared block.
    texts[11][0] = u'P';
    texts[12].resize(3);
    texts[12].append(u"!"_qs);
    QCOMPARE(texts[10], u"project 10 and more"_qs);
    QCOMPARE(texts[11], u"Project 11"_qs);
    QCOMPARE(texts[12], u"pro!"_qs);
    // Texts 9 and 13 were never written to; they border the changed ones on either side.
    QCOMPARE(texts[13], u"project 13"_qs);
    QCOMPARE(texts[9], u"project 9"_qs);
    // The others go; the last text alone keeps its block, and may still be written to.
    texts.clear();
    QCOMPARE(survivor, u"the last one"_qs);
    survivor.append(u", grown"_qs);
    QCOMPARE(survivor, u"the last one, grown"_qs);
}

void CoreTests::onWorker_handsOverItsResultAndWhatItRaised()
{
    // waitFor() runs an event loop until the task is done, which lets a plain test function wait
    // for a coroutine.
    const auto result = QCoro::waitFor([]() -> QCoro::Task<std::shared_ptr<int>> {
        QCoro::Task<std::shared_ptr<int>> work = onWorker([] { return std::make_shared<int>(7); });
        co_return co_await work;
    }());
    QCOMPARE(*result, 7);
    // Nothing else holds it, not even the future's own copy (let go of later, on this
    // thread, where a large result would hold the window).
    QCOMPARE(result.use_count(), 1L);

    const QString raised = QCoro::waitFor([]() -> QCoro::Task<QString> {
        try {
            // The exception is thrown on the worker and must come out of co_await with its type
            // intact, or the catch below would not match.
            QCoro::Task<int> work = onWorker([]() -> int { throw std::runtime_error("no"); });
            co_await work;
        } catch (const std::runtime_error &error) {
            co_return QString::fromLatin1(error.what());
        }
        // Reached only when nothing was thrown; the empty text then fails the comparison with
        // "no".
        co_return QString();
    }());
    QCOMPARE(raised, u"no"_qs);
}

void CoreTests::scaling_data()
{
    QTest::addColumn<QSizeF>("window");
    QTest::addColumn<double>("wFactor");
    QTest::addColumn<double>("hFactor");
    QTest::addColumn<double>("rFactor");
    // At 1024 by 1366 every factor is 1; the other rows are measured against this size.
    QTest::newRow("design size") << QSizeF(1024, 1366) << 1.0 << 1.0 << 1.0;
    QTest::newRow("1024x900") << QSizeF(1024, 900) << 1.0 << 900.0 / 1366 << 900.0 / 1366;
    // Heights below 700 are raised to 700, so the factor is 700 / 1366, about 0.51, and not 600 /
    // 1366.
    QTest::newRow("600 high counts as 700")
        << QSizeF(1024, 600) << 1.0 << 700.0 / 1366 << 700.0 / 1366;
    // The r factor is the smaller of the other two: here min(0.5, 1.0), in the next row min(2.0,
    // 0.51).
    QTest::newRow("narrow and tall") << QSizeF(512, 1366) << 0.5 << 1.0 << 0.5;
    QTest::newRow("wide") << QSizeF(2048, 700) << 2.0 << 700.0 / 1366 << 700.0 / 1366;
}

void CoreTests::scaling()
{
    QFETCH(QSizeF, window);
    QFETCH(double, wFactor);
    QFETCH(double, hFactor);
    QFETCH(double, rFactor);
    ScreenUtil::instance().setWindowSize(window);
    QCOMPARE(w(100), 100 * wFactor);
    // Font sizes follow the width alone: sp(24) is 12 in a window 512 wide, whatever its height.
    QCOMPARE(sp(24), 24 * wFactor);
    QCOMPARE(h(100), 100 * hFactor);
    QCOMPARE(r(10), 10 * rFactor);
}

void CoreTests::scaling_recomputedOnEverySizeChange()
{
    ScreenUtil &util = ScreenUtil::instance();
    // The instance is shared and may hold any size from an earlier test, so a known one is set
    // before the spy starts counting.
    util.setWindowSize({ 1024, 900 });
    QSignalSpy changed(&util, &ScreenUtil::metricsChanged);
    util.setWindowSize({ 1024, 900 });
    // Setting the size it already has must not emit the signal, or listeners would lay out again
    // for nothing.
    QCOMPARE(changed.count(), 0);
    util.setWindowSize({ 2048, 900 }); // width only
    QCOMPARE(changed.count(), 1);
    // 2048 / 1024 doubles the width factor, so 10 becomes 20.
    QCOMPARE(w(10), 20.0);
    util.setWindowSize({ 2048, 1366 }); // height only
    QCOMPARE(changed.count(), 2);
    QCOMPARE(h(10), 10.0);
}

void CoreTests::capitalize_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("web app") << u"web app"_qs << u"Web app"_qs;
    // Only the first letter changes; the rest keeps its case, so "iOS" becomes "IOS" and not
    // "Ios".
    QTest::newRow("iOS") << u"iOS"_qs << u"IOS"_qs;
    QTest::newRow("empty") << QString() << QString();
    // The capital of this letter is two letters long, so the result can be longer than the input.
    QTest::newRow("sharp s") << u"ß"_qs << u"SS"_qs;
    QTest::newRow("sharp s word") << u"ßtraße"_qs << u"SStraße"_qs;
    QTest::newRow("already upper") << u"Android"_qs << u"Android"_qs;
    // The first letter is a surrogate pair; upper-casing only its first UTF-16 unit would leave it
    // unchanged.
    QTest::newRow("outside the BMP") << u"𐐨x"_qs << u"𐐀x"_qs;
}

void CoreTests::capitalize()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The qualifier is needed: inside the class, the plain name finds the test slot of the same
    // name and hides the function.
    QCOMPARE(vellora::capitalize(input), expected);
}

// One unit for sizes side by side, never "0.0 MB" for something that is there.
void CoreTests::sizes_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("alone");
    QTest::addColumn<QString>("pair");
    constexpr qint64 mb = 1024 * 1024;
    QTest::newRow("nothing") << qint64(0) << qint64(0) << u"0 MB"_qs << u"0.0 of 0.0 MB"_qs;
    // 300 bytes would round to 0.0, so the size alone is written as "< 0.1 MB"; in a pair, the
    // total beside it gives the scale and 0.0 stays.
    QTest::newRow("a few bytes") << qint64(300) << qint64(512 * 1024) << u"< 0.1 MB"_qs
                                 << u"0.0 of 0.5 MB"_qs;
    // The total is 64 MB plus three tenths, which integer division cuts to 314572 bytes; it still
    // shows as 64.3.
    QTest::newRow("kilobytes beside megabytes")
        << qint64(512 * 1024) << 64 * mb + 3 * mb / 10 << u"0.5 MB"_qs << u"0.5 of 64.3 MB"_qs;
    QTest::newRow("the whole pack")
        << 115 * mb << 115 * mb << u"115.0 MB"_qs << u"115.0 of 115.0 MB"_qs;
    // The total picks the unit for both: 1200 / 1024 is 1.17, shown as 1.2 GB, and 35 MB becomes
    // 0.03 GB, shown as 0.0.
    QTest::newRow("gigabytes") << 35 * mb << 1200 * mb << u"35.0 MB"_qs << u"0.0 of 1.2 GB"_qs;
    // In a pair the done part is capped at the total, so 70 of 64 reads 64.0 of 64.0; alone, it
    // keeps its own value.
    QTest::newRow("done past total")
        << 70 * mb << 64 * mb << u"70.0 MB"_qs << u"64.0 of 64.0 MB"_qs;
}

void CoreTests::sizes()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, alone);
    QFETCH(QString, pair);
    QCOMPARE(formatMegabytes(done), alone);
    QCOMPARE(formatMegabytesOf(done, total), pair);
}

void CoreTests::email_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << u"ada@example.com"_qs << true;
    QTest::newRow("dots and hyphens") << u"a.b-c_d@mail.example-host.org"_qs << true;
    QTest::newRow("upper case") << u"ADA@EXAMPLE.COM"_qs << true;
    QTest::newRow("four letter end") << u"ada@example.info"_qs << true;
    QTest::newRow("five letter end") << u"ada@example.email"_qs << true;
    QTest::newRow("demo address") << u"demo@vellora.example"_qs << true;
    QTest::newRow("long top-level label") << u"ada@studio.international"_qs << true;
    // The last label may have up to 63 characters, the limit DNS sets for a label; the next row
    // goes one past it.
    QTest::newRow("63 letter end") << (u"ada@example."_qs + QString(63, u'a')) << true;
    QTest::newRow("64 letter end") << (u"ada@example."_qs + QString(64, u'a')) << false;
    QTest::newRow("digits and hyphen end") << u"ada@example.xn--p1ai"_qs << true;
    QTest::newRow("underscore in end") << u"ada@example.c_m"_qs << false;
    // U+212A lower-cases to a plain k, and U+017F in the next row upper-cases to S. A match that
    // ignores case by Unicode rules would let both in as ASCII letters.
    QTest::newRow("kelvin sign") << u"ada@example.\u212Aom"_qs << false;
    QTest::newRow("long s") << u"ada@example.co\u017F"_qs << false;
    QTest::newRow("kelvin sign before at") << u"\u212Ada@example.com"_qs << false;
    QTest::newRow("plus before at") << u"ada+news@example.com"_qs << false;
    QTest::newRow("no dot after at") << u"ada@localhost"_qs << false;
    QTest::newRow("non-ASCII letter") << u"zoë@example.com"_qs << false;
    // Blanks are not trimmed by the check, so a caller that wants to allow them has to trim first.
    QTest::newRow("blanks around") << u" ada@example.com "_qs << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("two ats") << u"a@b@example.com"_qs << false;
    QTest::newRow("one letter end") << u"ada@example.c"_qs << false;
}

void CoreTests::email()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(EmailValidation::isValidEmail(address), valid);
}

void CoreTests::snackBarDuration_growsWithTheText()
{
    // The base is 1500 with 40 more per character: 10 characters give 1500 + 400 = 1900, and 30
    // give 1500 + 1200 = 2700.
    QCOMPARE(snackBarDuration(QString()).count(), 1500);
    QCOMPARE(snackBarDuration(u"0123456789"_qs).count(), 1900);
    QCOMPARE(snackBarDuration(QString(30, u'x')).count(), 2700);
}

namespace {
// Counts how often it was constructed, which shows when the locator really runs a factory.
struct Counter
{
    static inline int made = 0;
    Counter() { ++made; }
};
} // namespace

void CoreTests::serviceLocator_lifetimes()
{
    ServiceLocator locator;
    Counter::made = 0;
    locator.registerLazySingleton<Counter>([] { return std::make_shared<Counter>(); });
    // The same type is registered twice; the name keeps this factory apart from the unnamed
    // singleton.
    locator.registerFactory<Counter>([] { return std::make_shared<Counter>(); }, u"fresh"_qs);
    QCOMPARE(Counter::made, 0); // registering runs no factory

    const auto single = locator.get<Counter>();
    // Compares the pointers: the second call must return the same object, not an equal one.
    QCOMPARE(locator.get<Counter>(), single);
    QCOMPARE(Counter::made, 1);

    const auto a = locator.get<Counter>(u"fresh"_qs);
    const auto b = locator.get<Counter>(u"fresh"_qs);
    QVERIFY(a != b);
    QVERIFY(a != single);
    // One from the singleton and two from the factory, which makes a new object on every call.
    QCOMPARE(Counter::made, 3);

    // A name that was never registered throws instead of returning a null pointer or falling back
    // to the unnamed entry.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, locator.get<Counter>(u"unknown"_qs));
}

void CoreTests::serverUrl_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::newRow("build default")
        << QStringList { u"vellora"_qs } << QString() << u"https://localhost:9002"_qs;
    QTest::newRow("environment") << QStringList { u"vellora"_qs }
                                 << u"https://portfolio.example:9002"_qs
                                 << u"https://portfolio.example:9002"_qs;
    // The order of precedence is command line, then environment, then build default.
    QTest::newRow("option beats environment")
        << QStringList { u"vellora"_qs, u"--server-url"_qs, u"https://a.example:9002"_qs }
        << u"https://b.example:9002"_qs << u"https://a.example:9002"_qs;
    QTest::newRow("option with equals")
        << QStringList { u"vellora"_qs, u"--server-url=https://a.example"_qs } << QString()
        << u"https://a.example"_qs;
    QTest::newRow("plain http refused")
        << QStringList { u"vellora"_qs, u"--server-url"_qs, u"http://a.example:9002"_qs }
        << QString() << QString();
    // An option without its value is an error; falling back to the default would silently connect
    // to another server than the user meant.
    QTest::newRow("missing value refused")
        << QStringList { u"vellora"_qs, u"--server-url"_qs } << QString() << QString();
    // The scheme alone is not enough, and a value from the environment is checked like one from
    // the command line.
    QTest::newRow("no host refused")
        << QStringList { u"vellora"_qs } << u"https://"_qs << QString();
}

void CoreTests::serverUrl()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(QString, expected);
    const auto resolved = ServerConfig::resolve(arguments, environment);
    if (expected.isEmpty()) {
        QVERIFY(!resolved);
        // A refusal has to carry a text that can be shown.
        QVERIFY(!resolved.error().isEmpty());
    } else {
        QVERIFY(resolved);
        QCOMPARE(resolved->toString(), expected);
    }
}

void CoreTests::launchURL_emptyDoesNothingAndFailuresAreReported()
{
    QList<QUrl> opened;
    // Stands in for the system's opener; its return value says whether the address was opened. It
    // captures a local list by reference, so it has to be taken out again before the test ends.
    setUrlOpenerForTesting([&](const QUrl &url) {
        opened << url;
        return url.host() != u"refuses.example";
    });
    // An empty address counts as success, yet the opener must not be called.
    QVERIFY(launchURL(QString()).has_value());
    QVERIFY(opened.isEmpty());

    QVERIFY(launchURL(u"https://apps.example/store"_qs).has_value());
    QCOMPARE(opened.size(), 1);

    test::LogCapture log;
    const auto refused = launchURL(u"https://refuses.example/x"_qs);
    QVERIFY(!refused);
    QCOMPARE(refused.error(), u"Could not launch https://refuses.example/x"_qs);
    QVERIFY(log.contains(u"Could not launch https://refuses.example/x"_qs));

    const auto unopenable = launchURL(u"not a url"_qs);
    QVERIFY(!unopenable);
    QCOMPARE(unopenable.error(), u"Could not launch not a url"_qs);
    // Still two, the store address and the refused one: "not a url" was turned down before it
    // reached the opener.
    QCOMPARE(opened.size(), 2);
    setUrlOpenerForTesting({});
}

void CoreTests::launchURL_opensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << u"https://apps.example/store?id=1"_qs << true;
    // Schemes are case-insensitive, and QUrl turns them into lower case when parsing.
    QTest::newRow("http upper-case scheme") << u"HTTP://www.example.org"_qs << true;
    QTest::newRow("local file") << u"file:///etc/passwd"_qs << false;
    QTest::newRow("network share") << u"smb://fileserver/share"_qs << false;
    QTest::newRow("custom scheme") << u"myapp://open?x=1"_qs << false;
    QTest::newRow("script") << u"javascript:alert(1)"_qs << false;
    QTest::newRow("mail") << u"mailto:someone@example.org"_qs << false;
    // With three slashes the host is empty and the rest is a path, so an allowed scheme alone must
    // not be enough.
    QTest::newRow("web scheme without host") << u"https:///etc/passwd"_qs << false;
    QTest::newRow("no scheme") << u"www.example.org"_qs << false;
}

void CoreTests::launchURL_opensOnlyWebAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    QList<QUrl> opened;
    setUrlOpenerForTesting([&](const QUrl &url) {
        opened << url;
        return true;
    });
    test::RecordingNavigator navigator;
    const auto result = launchURL(address);
    // Reset before the comparisons, because a failing one returns at once and would leave an
    // opener that refers to a list already gone.
    setUrlOpenerForTesting({});
    QCOMPARE(result.has_value(), opens);
    QCOMPARE(opened.size(), opens ? 1 : 0);
    if (!opens) {
        QCOMPARE(result.error(), u"Could not launch "_qs + address);
        // The user is told, with the address that was refused.
        QCOMPARE(navigator.notices.size(), 1);
        QVERIFY2(
            navigator.notices.first().contains(address), qPrintable(navigator.notices.first()));
    } else {
        QVERIFY(navigator.notices.isEmpty());
    }
}

void CoreTests::maskSecrets_hidesTheCodeInEveryForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("echoed JSON") << uR"(refused: {"accessCode": "K9-2231-Z", "email": "a@b.c"})"_qs
                                 << uR"(refused: {"accessCode": "********", "email": "a@b.c"})"_qs;
    // The inner quotes are not escaped, and "other-code" is never remembered: it has to be hidden
    // because of the key before it, not by its value.
    QTest::newRow("JSON inside a JSON text") << uR"({"message":"{"accessCode":"other-code"}"})"_qs
                                             << uR"({"message":"{"accessCode":"********"}"})"_qs;
    // In a form the value ends at the ampersand, so the field after it stays readable.
    QTest::newRow("form field") << u"bad request accessCode=K9-2231-Z&x=1"_qs
                                << u"bad request accessCode=********&x=1"_qs;
    // No key stands before the code here; it is found only because the test has remembered it.
    QTest::newRow("the remembered code anywhere")
        << u"Code K9-2231-Z is not valid"_qs << u"Code ******** is not valid"_qs;
    // Contains the word "code", which the test remembers as well; being too short, it must not be
    // masked in ordinary text.
    QTest::newRow("nothing to hide") << u"Invalid access code"_qs << u"Invalid access code"_qs;
}

void CoreTests::maskSecrets_hidesTheCodeInEveryForm()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    // The remembered secrets outlast a test, so they are cleared before as well as after; a
    // failing comparison would skip the second call.
    forgetSecretsForTesting();
    rememberSecret(u"K9-2231-Z"_qs);
    rememberSecret(u"code"_qs); // too short to hide in words
    QCOMPARE(maskSecrets(text), masked);
    forgetSecretsForTesting();
}

// None of these tests shows a window, so a QCoreApplication is enough; it still provides the event
// loop that the worker test waits on.
QTEST_GUILESS_MAIN(CoreTests)
#include "core_tests.moc"
