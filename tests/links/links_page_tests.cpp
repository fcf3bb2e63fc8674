/*
 * Tests the links page and the link watcher against a fake server held in memory. init gives each
 * test the same two links; a test alters them through m_api, then calls showPage, which returns
 * once the first fetch is over. The fake hands out a copy on each fetch, so a later change reaches
 * the page only through another one, by F5 or reload, and the watcher only through poll. Clicks
 * and keys go to the real widgets, while opened addresses and revoke or extend calls are recorded
 * for comparison.
 */
#include "core/server_config.h"
#include "feature/links/link_watcher.h"
#include "feature/links/links_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace vellora;

namespace {

// Answers as the test says, and notes what the page asked for.
class FakeLinksApi final : public LinksApi
{
public:
    // Empty stands for a server that cannot be reached; an answer without links is a different
    // case, a server that has none.
    std::optional<LinksAnswer> answer;
    QStringList revoked;
    QList<std::pair<QString, int>> extended;

    // Nothing here waits, so the task is finished when the call returns, and it carries the answer
    // as it was at that moment.
    QCoro::Task<std::optional<LinksAnswer>> fetchLinks() override
    {
        // A copy spelled out: g++ 12 moves a member named in co_return.
        co_return std::optional<LinksAnswer>(answer);
    }
    QCoro::Task<LinkActionResult> revoke(QString link) override
    {
        revoked.append(link);
        // The stored links change as a server's would, so the next fetch reports the link as
        // revoked. An unknown link changes nothing, yet the call is still noted and succeeds.
        if (answer) {
            for (LinkEntry &entry : answer->links) {
                if (entry.link == link)
                    entry.state = LinkEntry::State::Revoked;
            }
        }
        co_return LinkActionResult { true, {} };
    }
    // Notes the request and leaves the stored answer alone, so a test can check what was asked for
    // but sees no new expiry date.
    QCoro::Task<LinkActionResult> extend(QString link, int days) override
    {
        extended.append({ link, days });
        co_return LinkActionResult { true, {} };
    }
};

// Builds an active-looking link with fixed dates, so the texts in the list can be compared
// literally. With no views lastViewed stays invalid, which the page shows as "Not yet".
LinkEntry entry(const QString &token, const QStringList &projects, qint64 views)
{
    LinkEntry link;
    link.link = u"https://portfolio.example/portfolio/"_qs + token;
    link.projects = projects;
    link.created = QDateTime(QDate(2026, 3, 1), QTime(9, 30));
    link.views = views;
    if (views > 0)
        link.lastViewed = QDateTime(QDate(2026, 3, 2), QTime(14, 5));
    return link;
}

} // namespace

class LinksPageTests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void list_showsEveryLinkNewestFirst();
    void emptyList_saysHowToMakeOne();
    void offline_keepsTheLastListMarked();
    void revoke_confirmedOrCancelled_data();
    void revoke_confirmedOrCancelled();
    void keys_copyOpenAndExtend();
    void copy_worksFromAnyControlOfThePage();
    void buttons_enabledDisabledAndDestructiveLookApart();
    void open_showsTheAddress_andRefusesAllButTheServersWebAddresses_data();
    void open_showsTheAddress_andRefusesAllButTheServersWebAddresses();
    void attention_showsVisitsAndProjectsByAttention();
    void watcher_raisesAFirstViewOnce_andNotAgainWithinTheHour();

private:
    void showPage();
    void grab(const QString &name);

    // Shared with the page, so a test can change the answer while the page is open.
    std::shared_ptr<FakeLinksApi> m_api;
    std::unique_ptr<LinksPage> m_page;
    // The addresses the page wanted to open, in order; init empties it for each test.
    QList<QUrl> m_opened;
};

void LinksPageTests::init()
{
    m_api = std::make_shared<FakeLinksApi>();
    // Row 0 of the list is "second", with three views, and row 1 is "first", with none. Many tests
    // below count on these positions.
    m_api->answer = LinksAnswer { { entry(u"second"_qs, { u"Harbor App"_qs, u"Atlas"_qs }, 3),
                                      entry(u"first"_qs, { u"Quill CMS"_qs }, 0) },
        30 };
    m_api->answer->links[1].state = LinkEntry::State::Expired;
    m_opened.clear();
}

void LinksPageTests::cleanup()
{
    // The page goes before the next init replaces m_api, so no test begins with an earlier test's
    // page still on screen.
    m_page.reset();
}

// Opens a page on the current answer and waits for its first fetch. Changes meant for that first
// list must be made before the call. A failed check in here ends this helper, not the test that
// called it.
void LinksPageTests::showPage()
{
    m_page = std::make_unique<LinksPage>(m_api);
    // Replaced before the page is shown, so no test can launch a browser.
    m_page->openUrl = [this](const QUrl &url) { m_opened.append(url); };
    m_page->resize(1024, 768);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    m_page->activateWindow();
    // Shortcuts and focus checks depend on an active window with focus inside the page.
    m_page->setFocus();
    // The window can be exposed while the list is still on its way; reading rows before this point
    // could find none.
    QTRY_VERIFY(!m_page->isBusy());
}

// With VELLORA_GRAB_DIR set, the page's look at this point, for a person to check.
void LinksPageTests::grab(const QString &name)
{
    const QString folder = qEnvironmentVariable("VELLORA_GRAB_DIR");
    if (!folder.isEmpty())
        m_page->grab().save(QDir(folder).filePath(name + u".png"_qs));
}

void LinksPageTests::list_showsEveryLinkNewestFirst()
{
    showPage();
    QTreeWidget *list = m_page->list();
    QVERIFY(list->isVisible());
    QCOMPARE(list->topLevelItemCount(), 2);
    const QTreeWidgetItem *newest = list->topLevelItem(0);
    QCOMPARE(newest->text(0), u"Harbor App, Atlas"_qs);
    QCOMPARE(newest->text(1), u"1 Mar 2026, 09:30"_qs);
    // The third column reads "Never" because entry() sets no expiry.
    QCOMPARE(newest->text(2), u"Never"_qs);
    QCOMPARE(newest->text(3), u"3"_qs);
    QCOMPARE(newest->text(4), u"2 Mar 2026, 14:05"_qs);
    QCOMPARE(newest->text(5), u"Active"_qs);
    QCOMPARE(list->topLevelItem(1)->text(4), u"Not yet"_qs);
    QCOMPARE(list->topLevelItem(1)->text(5), u"Expired"_qs);
    QCOMPARE(m_page->statusText(), u"2 links"_qs);
    grab(u"links-list"_qs);
}

void LinksPageTests::emptyList_saysHowToMakeOne()
{
    // A reachable server with no links, as opposed to the empty optional of the offline test.
    m_api->answer = LinksAnswer {};
    showPage();
    QVERIFY(!m_page->list()->isVisible());
    auto *empty = m_page->findChild<QLabel *>(u"linksEmpty"_qs);
    QVERIFY(empty && empty->isVisible());
    QVERIFY(empty->text().contains(u"Create Link"_qs));
    // With no row there is nothing to revoke.
    QVERIFY(!m_page->findChild<QAbstractButton *>(u"linksRevoke"_qs)->isEnabled());
}

void LinksPageTests::offline_keepsTheLastListMarked()
{
    showPage();
    // Taken away after the first list has arrived, so the page has something old to keep when F5
    // fails.
    m_api->answer.reset();
    QTest::keyClick(m_page->list(), Qt::Key_F5);
    QTRY_VERIFY(m_page->isOffline());
    // The last list stays, said to be old; what needs the server waits for it.
    QCOMPARE(m_page->list()->topLevelItemCount(), 2);
    QVERIFY(m_page->list()->isVisible());
    QVERIFY2(
        m_page->statusText().contains(u"cannot be reached"_qs), qPrintable(m_page->statusText()));
    QVERIFY(!m_page->findChild<QAbstractButton *>(u"linksRevoke"_qs)->isEnabled());
    QVERIFY(!m_page->findChild<QAbstractButton *>(u"linksExtend"_qs)->isEnabled());
    // Copying needs nothing from the server, so it stays possible offline.
    QVERIFY(m_page->findChild<QAbstractButton *>(u"linksCopy"_qs)->isEnabled());
    grab(u"links-offline"_qs);

    // Never reached at all: says so, with nothing stale to show.
    m_page.reset();
    // The answer is still empty here, and the new page has no earlier list to fall back on.
    showPage();
    QVERIFY(m_page->isOffline());
    QVERIFY(!m_page->list()->isVisible());
    QVERIFY(m_page->statusText().contains(u"cannot be reached"_qs));
}

void LinksPageTests::revoke_confirmedOrCancelled_data()
{
    QTest::addColumn<int>("answer"); // the key that ends the confirmation
    QTest::addColumn<bool>("revokes");
    QTest::newRow("confirmed") << int(Qt::Key_Return) << true;
    QTest::newRow("cancelled with Escape") << int(Qt::Key_Escape) << false;
    // Space presses whichever button has the focus, so this row also proves that the focus is on
    // Cancel.
    QTest::newRow("cancelled with Cancel") << int(Qt::Key_Space) << false;
}

void LinksPageTests::revoke_confirmedOrCancelled()
{
    QFETCH(int, answer);
    QFETCH(bool, revokes);
    showPage();
    m_page->list()->setFocus();
    // Delete acts on the current row, which is the first one, so the link expected below is
    // "second".
    QTest::keyClick(m_page->list(), Qt::Key_Delete);
    QTRY_VERIFY(m_page->confirmBar()->isVisible());
    grab(u"links-confirm"_qs);
    // Cancel has the focus; confirming takes a deliberate move to the revoke button.
    auto *cancel = m_page->findChild<QAbstractButton *>(u"revokeCancel"_qs);
    auto *confirm = m_page->findChild<QAbstractButton *>(u"revokeConfirmButton"_qs);
    // The keys below go straight to Cancel, so the focus is awaited first; it may arrive slightly
    // after the bar is visible.
    QTRY_VERIFY(cancel->hasFocus());
    // For this row the key is just a label: the revoke button is clicked directly, since Return
    // sent to Cancel would not confirm.
    if (answer == Qt::Key_Return)
        confirm->click();
    else if (answer == Qt::Key_Escape)
        QTest::keyClick(cancel, Qt::Key_Escape);
    else
        QTest::keyClick(cancel, Qt::Key_Space);
    QTRY_VERIFY(!m_page->confirmBar()->isVisible());
    if (revokes) {
        // Comparing the whole list also rules out a second request for the same link.
        QCOMPARE(m_api->revoked, QStringList { u"https://portfolio.example/portfolio/second"_qs });
        // A revoked link stays in the list with a new state, so the count remains two.
        QTRY_COMPARE(m_page->links().size(), 2);
        QTRY_COMPARE(m_page->list()->topLevelItemCount(), 2);
        // The word comes from the fake's changed answer and is waited for, as the page needs
        // another fetch to learn it.
        QTRY_COMPARE(m_page->list()->topLevelItem(0)->text(5), u"Revoked"_qs);
        QVERIFY(!m_page->findChild<QAbstractButton *>(u"linksRevoke"_qs)->isEnabled());
    } else {
        // The bar is already hidden by now, so a request wrongly sent on cancelling would have
        // been noted.
        QVERIFY(m_api->revoked.isEmpty());
        QCOMPARE(m_page->list()->topLevelItem(0)->text(5), u"Active"_qs);
    }
}

void LinksPageTests::keys_copyOpenAndExtend()
{
    showPage();
    QTreeWidget *list = m_page->list();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    // The page starts with the first row current, so one Down reaches the second.
    QCOMPARE(list->currentItem(), list->topLevelItem(1));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u"https://portfolio.example/portfolio/first"_qs);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(m_opened, QList<QUrl> { QUrl(u"https://portfolio.example/portfolio/first"_qs) });
    m_page->findChild<QAbstractButton *>(u"linksExtend"_qs)->click();
    // The second link is expired, so this also shows that an expired link can be extended.
    QTRY_COMPARE(m_api->extended.size(), 1);
    // The days asked for match the 30 that init put in the answer.
    QCOMPARE(m_api->extended.first(),
        std::make_pair(u"https://portfolio.example/portfolio/first"_qs, 30));
}

void LinksPageTests::copy_worksFromAnyControlOfThePage()
{
    showPage();
    // A shortcut answers only in the active window, as a user's key press does.
    QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
    // Each of these can hold the focus instead of the list, and Ctrl+C must still copy the chosen
    // link, here the first row.
    for (const char *name : { "linksExtendDays", "linksExtend", "linksOpen" }) {
        auto *control = m_page->findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY(control);
        control->setFocus();
        // The clipboard is overwritten each round; otherwise the link from the round before would
        // let a dead shortcut pass.
        QApplication::clipboard()->setText(u"before"_qs);
        QTest::keyClick(control, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(
            QApplication::clipboard()->text(), u"https://portfolio.example/portfolio/second"_qs);
    }
    // With nothing chosen the key says why it copied nothing.
    m_page->list()->clearSelection();
    QWidget *refresh = m_page->findChild<QWidget *>(u"linksRefresh"_qs);
    refresh->setFocus();
    QApplication::clipboard()->setText(u"before"_qs);
    QTest::keyClick(refresh, Qt::Key_C, Qt::ControlModifier);
    // clearSelection leaves the current row as it was, so the page has to go by the selection here
    // and not by the current item.
    QCOMPARE(QApplication::clipboard()->text(), u"before"_qs);
    QVERIFY(m_page->statusText().contains(u"Choose a link"_qs));
}

// The fill of a button, taken just inside its edge.
QColor fillOf(QWidget *button)
{
    const QImage image = button->grab().toImage();
    // Six pixels in at half height lies past the border and, with the usual padding, left of the
    // text, so the colour read is the fill.
    return image.pixelColor(6, image.height() / 2);
}

// Sum of the differences in red, green and blue, from 0 for equal colours to 765 for black against
// white. (200, 40, 40) against (40, 80, 200) gives 160 + 40 + 160 = 360.
double distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
        + std::abs(a.blue() - b.blue());
}

void LinksPageTests::buttons_enabledDisabledAndDestructiveLookApart()
{
    showPage();
    QWidget *copy = m_page->findChild<QWidget *>(u"linksCopy"_qs);
    QWidget *revoke = m_page->findChild<QWidget *>(u"linksRevoke"_qs);
    QWidget *extend = m_page->findChild<QWidget *>(u"linksExtend"_qs);
    QVERIFY(copy->isEnabled() && revoke->isEnabled() && extend->isEnabled());
    const QColor enabled = fillOf(extend);
    // Taken while the first link is active: once it is revoked below, the revoke button is
    // disabled as well and loses this fill.
    const QColor destructive = fillOf(revoke);
    // An expired link can still be extended; a revoked one cannot.
    m_api->answer->links[0].state = LinkEntry::State::Revoked;
    // The page still shows its earlier copy; the reload brings in the revoked state for the
    // current row.
    m_page->reload();
    QTRY_VERIFY(!extend->isEnabled());
    const QColor disabled = fillOf(extend);
    // Disabled may be a paler shade of the same colour, so 30 is enough here; the destructive
    // button has to stand out from both by more than 120.
    QVERIFY2(
        distance(enabled, disabled) > 30, qPrintable(enabled.name() + u" / "_qs + disabled.name()));
    QVERIFY2(distance(enabled, destructive) > 120,
        qPrintable(enabled.name() + u" / "_qs + destructive.name()));
    QVERIFY2(distance(disabled, destructive) > 120,
        qPrintable(disabled.name() + u" / "_qs + destructive.name()));
    // Red says "this deletes": its red channel leads.
    QVERIFY(destructive.red() > destructive.green() + 80);
}

void LinksPageTests::open_showsTheAddress_andRefusesAllButTheServersWebAddresses_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    // The server address set in the test has port 9002 and this link has none, so a differing port
    // does not stop a link from opening.
    QTest::newRow("https") << u"https://portfolio.example/portfolio/abc"_qs << true;
    QTest::newRow("local file") << u"file:///etc/hostname"_qs << false;
    QTest::newRow("network share") << u"smb://10.0.0.9/share/x.desktop"_qs << false;
    QTest::newRow("script") << u"javascript:alert(1)"_qs << false;
    QTest::newRow("local path") << u"/home/ann/.local/bin/run.sh"_qs << false;
    // Right host, wrong scheme: a server reached over https must not lead to an unencrypted page.
    QTest::newRow("plain http from an https server")
        << u"http://portfolio.example/portfolio/abc"_qs << false;
    // Three slashes leave the host empty, so a check of the scheme alone would let this one
    // through.
    QTest::newRow("no host") << u"https:///etc/hostname"_qs << false;
}

void LinksPageTests::open_showsTheAddress_andRefusesAllButTheServersWebAddresses()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    // Set before the page is used, because what may be opened is judged against the server's
    // address.
    ServerConfig::setBaseUrl(QUrl(u"https://portfolio.example:9002"_qs));
    // Changed before showPage, whose fetch takes the copy that the page works with.
    m_api->answer->links[0].link = link;
    showPage();
    QTreeWidget *list = m_page->list();
    list->setFocus();
    QCOMPARE(list->currentItem(), list->topLevelItem(0));
    // The address is on the page before anything is opened.
    const auto *address = m_page->findChild<QLabel *>(u"linksAddress"_qs);
    QVERIFY(address && address->isVisible());
    // The address is shown in full even when it will be refused, so the user can see where a link
    // leads.
    QCOMPARE(address->text(), u"Address: "_qs + link);
    QTest::keyClick(list, Qt::Key_Return);
    m_page->findChild<QAbstractButton *>(u"linksOpen"_qs)->click();
    // Return and the button each try once, so an accepted link is opened twice and a refused one
    // not at all by either way.
    QCOMPARE(m_opened.size(), opens ? 2 : 0);
    if (!opens) {
        QVERIFY2(
            m_page->statusText().startsWith(u"Not opened"_qs), qPrintable(m_page->statusText()));
        // The refusal names the address, so the user can tell which link was meant.
        QVERIFY(m_page->statusText().contains(link));
    }
}

void LinksPageTests::attention_showsVisitsAndProjectsByAttention()
{
    LinksAnswer &answer = *m_api->answer;
    // The newest link was opened twice; one of its projects was never on screen.
    LinkEntry &opened = answer.links[0];
    opened.reportsAttention = true;
    // Each visit is a start time and a length in seconds: 130 is shown as 2 min 10 s, and 35 as 35
    // s.
    opened.visits = { { QDateTime(QDate(2026, 3, 2), QTime(14, 5)), 130 },
        { QDateTime(QDate(2026, 3, 1), QTime(10, 0)), 35 } };
    // Each project has its seconds on screen and its pictures opened. 95 seconds become 1 min 35
    // s; Atlas, with zero for both, moves to the "Not looked at" line.
    opened.attention = { { u"Harbor App"_qs, 95, 2 }, { u"Atlas"_qs, 0, 0 } };
    // The other has not been opened; a third comes from a server that does not report.
    answer.links[1].reportsAttention = true;
    // Appending may move the list's storage, so the reference opened must not be used after this.
    // reportsAttention is left unset on the new link.
    answer.links.append(entry(u"older"_qs, { u"Quill CMS"_qs }, 4));
    showPage();
    QTreeWidget *list = m_page->list();
    QLabel *label = m_page->attentionLabel();

    list->setCurrentItem(list->topLevelItem(0));
    QTRY_VERIFY(label->isVisible());
    QCOMPARE(label->text(),
        u"2 visits: 2 Mar 2026, 14:05 (2 min 10 s), 1 Mar 2026, 10:00 (35 s)\n"
        "Most looked at: Harbor App: 1 min 35 s, 2 pictures opened\n"
        "Not looked at: Atlas"_qs);
    for (const QSize size : { QSize(1024, 768), QSize(1920, 1080) }) {
        m_page->resize(size);
        // Gives the layout time to settle at the new size before the label is measured.
        QTest::qWait(50);
        // The whole text shows, under the list and above the buttons.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        grab(u"links-attention-%1"_qs.arg(size.width()));
    }

    list->setCurrentItem(list->topLevelItem(1));
    // Reporting with no visits gets a sentence of its own, while a link without reports hides the
    // label, since the page cannot know whether anyone looked.
    QCOMPARE(label->text(), u"Not opened yet."_qs);
    QVERIFY(label->isVisible());
    list->setCurrentItem(list->topLevelItem(2));
    QVERIFY(!label->isVisible());
}

void LinksPageTests::watcher_raisesAFirstViewOnce_andNotAgainWithinTheHour()
{
    LinkWatcher watcher(m_api);
    QDateTime time(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC);
    // The watcher reads the test's variable through this reference, so hours pass by assignment
    // and no real waiting is needed.
    watcher.now = [&] { return time; };
    QSignalSpy opened(&watcher, &LinkWatcher::opened);
    LinkEntry &shared = m_api->answer->links[1]; // not opened yet
    shared.state = LinkEntry::State::Active;
    // Moves the clock, polls once, then stops the watcher so that no poll of its own falls between
    // two steps. The new time stays, so later offsets add up.
    const auto poll = [&](const QDateTime &at) {
        time = at;
        watcher.poll();
        watcher.stop();
    };

    // Views from before the client ran raise nothing.
    poll(time);
    // The first poll sets the baseline: the other link already has three views, and they must not
    // be announced as new.
    QCOMPARE(opened.size(), 0);
    // The first real view.
    shared.views = 1;
    // 180 seconds before the poll, which the notice words as "3 min ago".
    shared.lastViewed = time.addSecs(-180);
    poll(time);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), shared.link);
    QCOMPARE(opened.at(0).at(1).toString(), u"Opened: Quill CMS — 3 min ago"_qs);
    // More views within the hour: no second notice; after it, one again.
    shared.views = 2;
    // 09:50, fifty minutes after the notice at 09:00, so the second view stays silent.
    poll(time.addSecs(50 * 60));
    QCOMPARE(opened.size(), 1);
    shared.views = 3;
    // time is 09:50 here, so the view is at 09:55 and the next poll at 10:05, which is 65 minutes
    // after the first notice and free to raise another.
    shared.lastViewed = time.addSecs(5 * 60);
    poll(time.addSecs(15 * 60));
    QCOMPARE(opened.size(), 2);
    // A notice names a few projects.
    LinkEntry many = entry(u"x"_qs, { u"A"_qs, u"B"_qs, u"C"_qs, u"D"_qs, u"E"_qs }, 1);
    // Two hours and one minute ago, to show that the age is rounded down to whole hours. Of the
    // five names three are written out and two counted.
    many.lastViewed = time.addSecs(-2 * 3600 - 60);
    QCOMPARE(LinkWatcher::noticeText(many, time), u"Opened: A, B, C and 2 more — 2 h ago"_qs);
    // Nothing new, or a revoked link's count: nothing.
    poll(time.addSecs(3 * 3600));
    // Views rise from 3 to 9, which would raise a notice for an active link. Three hours have
    // passed since the last poll, so the silence comes from the revoked state and not from the
    // hour's limit.
    m_api->answer->links[0].views = 9;
    m_api->answer->links[0].state = LinkEntry::State::Revoked;
    poll(time.addSecs(3 * 3600));
    QCOMPARE(opened.size(), 2);

    // A server away: asked again later and later, then every minute once it answers.
    const auto answer = m_api->answer;
    m_api->answer.reset();
    // The wait doubles with each failed poll, 2, 4, 8 minutes, and then stops at 15 where doubling
    // would give 16. The repeated 15 shows that it stays there.
    for (const int wait : { 2, 4, 8, 15, 15 }) {
        poll(time);
        QCOMPARE(watcher.nextWaitMs(), wait * 60 * 1000);
    }
    m_api->answer = answer;
    // One good answer ends the long waits at once, without stepping back down through them.
    poll(time);
    QCOMPARE(watcher.nextWaitMs(), LinkWatcher::everyMs);
    // The links returned have the same counts as before the outage, so coming back raises no
    // notice.
    QCOMPARE(opened.size(), 2);
}

QTEST_MAIN(LinksPageTests)
#include "links_page_tests.moc"
