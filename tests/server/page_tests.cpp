#include "large_portfolio.h"
#include "page/public_page.h"

#include <QRegularExpression>
#include <QTest>

using namespace vellora;
using vellora::test::LargePortfolioLink;

namespace {

struct Picture
{
    QString src;
    QString srcset;
    bool lazy = false;
};

// The <img> tags of the page that show a picture, in order.
QList<Picture> pictures(const QByteArray &html)
{
    static const QRegularExpression tag(u"<img ([^>]*)>"_qs);
    static const QRegularExpression attribute(u"([a-z]+)=\"([^\"]*)\""_qs);
    QList<Picture> found;
    for (const auto &match : tag.globalMatch(QString::fromUtf8(html))) {
        Picture picture;
        for (const auto &pair : attribute.globalMatch(match.captured(1))) {
            if (pair.captured(1) == u"src"_qs)
                picture.src = pair.captured(2);
            else if (pair.captured(1) == u"srcset"_qs)
                picture.srcset = pair.captured(2);
            else if (pair.captured(1) == u"loading"_qs)
                picture.lazy = pair.captured(2) == u"lazy"_qs;
        }
        if (!picture.src.isEmpty())
            found.append(picture);
    }
    return found;
}

} // namespace

class PageTests final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void page_fetchesSmallCopies_andKeepsThemLong();
    void pageWithoutCopies_showsThePicturesThemselves();
    void page_passesAxe_andTheKeyboardPath();
    void pictureChanged_itsCopiesGetNewNames(); // last: it imports again

private:
    LargePortfolioLink m_link;
};

void PageTests::initTestCase()
{
    QVERIFY2(m_link.start(50), qPrintable(m_link.errorString));
}

void PageTests::page_fetchesSmallCopies_andKeepsThemLong()
{
    const auto page = m_link.request("GET", m_link.link);
    QCOMPARE(page.status, 200);
    const QList<Picture> found = pictures(page.body);
    // The organisation's logo, then each project's logo and three screenshots.
    QCOMPARE(found.size(), 1 + 50 * 4);
    for (qsizetype i = 0; i < found.size(); ++i) {
        const Picture &picture = found.at(i);
        QVERIFY2(picture.srcset.endsWith(u" 2x"_qs), qPrintable(picture.src));
        const qsizetype card = i == 0 ? -1 : (i - 1) / 4;
        const qsizetype shot = i == 0 ? -1 : (i - 1) % 4 - 1;
        // The first screen's cards load at once (but for their third screenshot, out of
        // sight in its strip), the rest as they come near.
        QCOMPARE(picture.lazy, card >= 3 || shot >= 2);
    }
    // Each strip is named and takes the focus; each link bar is named.
    QCOMPARE(page.body.count("<div class=\"shots\" role=\"region\" tabindex=\"0\" "
                             "aria-label=\"Screenshots of Project "),
        50);
    QVERIFY(page.body.contains("<nav class=\"links\" aria-label=\"Links of Project 1\">"));
    QVERIFY(page.body.contains("<link rel=\"icon\" href=\"https://"));

    const auto thumbnail = m_link.request("GET", found.at(2).src);
    QCOMPARE(thumbnail.status, 200);
    QCOMPARE(thumbnail.header("cache-control"), "private, max-age=31536000, immutable");
    // A fifth of the picture it stands for at most.
    QVERIFY2(thumbnail.body.size() * 5 < m_link.mediaBytes / 201,
        qPrintable(QString::number(thumbnail.body.size())));
    static const QRegularExpression shotLink(u"<a class=\"shot\" href=\"([^\"]+)\""_qs);
    const QString large = shotLink.match(QString::fromUtf8(page.body)).captured(1);
    const auto opened = m_link.request("GET", large);
    QCOMPARE(opened.status, 200);
    QVERIFY(opened.body.size() > thumbnail.body.size() * 4);

    // Browsers ask for it whatever the page says; the product's icon.
    const auto icon = m_link.request("GET", u"/favicon.ico"_qs);
    QCOMPARE(icon.status, 200);
    QCOMPARE(icon.header("content-type"), "image/png");
}

void PageTests::pageWithoutCopies_showsThePicturesThemselves()
{
    // An older server's import made no copies: the page shows what it has.
    server::MediaLibrary media(QDir::tempPath());
    media.setPublicUrl(QUrl(u"https://pages.example.org"_qs));
    media.setFilesInDatabase(true);
    server::SharedPortfolio portfolio;
    portfolio.organization.name = u"Oldfield"_qs;
    server::Project project;
    project.name = u"Ledger"_qs;
    project.screenshots = { u"a.png"_qs, u"b.png"_qs };
    portfolio.projects = { project };
    portfolio.mediaNames = { { u"a.png"_qs, u"1111.png"_qs }, { u"b.png"_qs, u"2222.png"_qs },
        { u"b.png.h220.jpg"_qs, u"3333.jpg"_qs } };
    const QByteArray html = server::renderPortfolioPage(portfolio, media, u"tok"_qs, "1.2.3");
    const QList<Picture> found = pictures(html);
    QCOMPARE(found.size(), 2);
    const auto linkName = [](const QString &name) -> QString {
        return u"https://pages.example.org/portfolio/tok/media/"_qs
            + server::MediaLibrary::linkMediaName(u"tok"_qs, name);
    };
    QCOMPARE(found.at(0).src, linkName(u"1111.png"_qs));
    QCOMPARE(found.at(0).srcset, QString());
    // A 1x copy without its 2x one (an import cut short) is still used.
    QCOMPARE(found.at(1).src, linkName(u"3333.jpg"_qs));
    QCOMPARE(found.at(1).srcset, QString());
    // Opened large, each is the picture itself.
    QVERIFY(html.contains(QByteArray("href=\"" + linkName(u"2222.png"_qs).toUtf8() + '"')));
}

void PageTests::page_passesAxe_andTheKeyboardPath()
{
    const auto check
        = test::runPageCheck(QStringLiteral(VELLORA_PAGE_CHECK), u"audit"_qs, m_link.link);
    if (!check.skipped.isEmpty())
        QSKIP(qPrintable(check.skipped));
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    const Json &result = check.result;
    for (const char *screen : { "desktop", "phone" }) {
        const Json &audited = result["screens"][screen];
        for (const Json &violation : audited["violations"]) {
            const std::string impact = violation["impact"].get<std::string>();
            QVERIFY2(impact != "critical" && impact != "serious", violation.dump().c_str());
        }
        // No 404 for the icon or anything else in the console.
        QVERIFY2(audited["failedRequests"].empty(), audited.dump().c_str());
    }
    const Json &keys = result["keyboard"];
    QVERIFY2(keys["tabsToStrip"].is_number(), keys.dump().c_str());
    QVERIFY2(keys["strip"]["label"] == Json("Screenshots of Project 1"), keys.dump().c_str());
    QVERIFY2(keys["strip"]["role"] == Json("region"), keys.dump().c_str());
    QVERIFY2(
        keys["afterArrows"]["scrollLeft"].get<double>() > keys["strip"]["scrollLeft"].get<double>(),
        keys.dump().c_str());
    QVERIFY2(keys["shot"]["className"] == Json("shot"), keys.dump().c_str());
    QVERIFY2(keys["opened"]["dialogOpen"] == Json(true), keys.dump().c_str());
    QVERIFY2(keys["openedImageLoaded"] == Json(true), keys.dump().c_str());
    QVERIFY2(keys["closed"]["dialogOpen"] == Json(false), keys.dump().c_str());
    QVERIFY2(keys["closed"]["className"] == Json("shot"),
        keys.dump().c_str()); // the focus is back where it was
}

void PageTests::pictureChanged_itsCopiesGetNewNames()
{
    const auto before = pictures(m_link.request("GET", m_link.link).body);
    // The first project's first screenshot is replaced, and imported again.
    const QString data = m_link.server().dataDirectory();
    const QString source = data + u"/media/large-0-0.png"_qs;
    QImage replaced(540, 960, QImage::Format_RGB32);
    replaced.fill(Qt::darkCyan);
    QTest::qWait(20); // a later time than its copies'
    QVERIFY(replaced.save(source, "PNG"));
    QVERIFY2(m_link.server().importPortfolio(QFileInfo(data).dir().filePath(u"portfolio.json"_qs)),
        qPrintable(m_link.server().errorString()));

    const auto after = pictures(m_link.request("GET", m_link.link).body);
    QCOMPARE(after.size(), before.size());
    QVERIFY(after.at(2).src != before.at(2).src);
    QCOMPARE(after.at(3).src, before.at(3).src); // the others keep theirs
    // The copy kept under its old name is not served again.
    QCOMPARE(m_link.request("GET", before.at(2).src).status, 404);
    QCOMPARE(m_link.request("GET", after.at(2).src).status, 200);
}

QTEST_MAIN(PageTests)
#include "page_tests.moc"
