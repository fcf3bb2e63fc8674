/*
 * Shows the public links in a list and lets the user copy, open, extend or revoke the chosen one.
 * showEvent() starts load(), which waits for the server, has makeRows() build the rows on a worker
 * and lets showLinks() swap them in. A change goes to the server first and then loads the list
 * again, so rows are not edited in place. m_links and the rows share one order, which is how
 * selected() finds the entry behind a row. m_busy lets one request run at a time, and
 * updateActions() must follow a change to it, to m_offline or to the selection.
 */
#include "feature/links/links_page.h"

#include "core/on_worker.h"
#include "core/secret_masking.h"
#include "core/server_config.h"
#include "core/url_launcher.h"
#include "feature/links/links_style.h"
#include "widgets/theme.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vellora {

namespace {

// The numbers index the cells of a row, so their order must match the header labels set in the
// constructor. ColumnCount stands last and so equals the number of columns, 6.
enum Column { Projects, Created, Expires, Views, LastViewed, State, ColumnCount };

QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *result = new QPushButton(text, parent);
    result->setObjectName(name);
    result->setFont(Theme::font(14, 500));
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

} // namespace

// Only builds and connects the widgets; no request starts here. The first load waits for
// showEvent(), which leaves the owner time to set the public function members and to call
// selectLink().
LinksPage::LinksPage(std::shared_ptr<LinksApi> api, QWidget *parent)
    : QWidget(parent)
    , m_api(std::move(api))
{
    setObjectName(QStringLiteral("linksPage"));
    setAutoFillBackground(true);
    applyLinksPageStyle(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The same dark bar as the project page.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("linksTopBar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, Theme::dark());
    barPalette.setColor(QPalette::WindowText, Qt::white);
    bar->setPalette(barPalette);
    bar->setFixedHeight(64);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 16, 8);
    m_back = button(QStringLiteral("‹ Back"), QStringLiteral("linksBack"), bar);
    m_back->setToolTip(QStringLiteral("Back to the projects (Escape)"));
    barLayout->addWidget(m_back);
    auto *title = new QLabel(QStringLiteral("Links"), bar);
    title->setFont(Theme::font(20, 600));
    title->setAlignment(Qt::AlignCenter);
    barLayout->addWidget(title, 1);
    m_refresh = button(QStringLiteral("Refresh"), QStringLiteral("linksRefresh"), bar);
    m_refresh->setToolTip(QStringLiteral("Ask the server again (F5)"));
    barLayout->addWidget(m_refresh);
    layout->addWidget(bar);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(24, 16, 24, 16);
    content->setSpacing(12);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("linksStatus"));
    m_status->setFont(Theme::font(14));
    m_status->setWordWrap(true);
    content->addWidget(m_status);

    m_body = new QStackedWidget(this);
    m_list = new QTreeWidget(m_body);
    m_list->setObjectName(QStringLiteral("linksList"));
    m_list->setAccessibleName(QStringLiteral("Links"));
    m_list->setColumnCount(ColumnCount);
    m_list->setHeaderLabels(
        { QStringLiteral("Projects"), QStringLiteral("Created"), QStringLiteral("Expires"),
            QStringLiteral("Views"), QStringLiteral("Last viewed"), QStringLiteral("State") });
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFont(Theme::font(14));
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Columns are sized from the rows in view and a few hundred more, not from every row:
    // measuring a hundred thousand links held the window for most of a second.
    m_list->header()->setResizeContentsPrecision(256);
    // Must come after the call for the whole header, which would otherwise set this column back to
    // the width of its contents.
    m_list->header()->setSectionResizeMode(Projects, QHeaderView::Stretch);
    m_empty = new QLabel(
        QStringLiteral("No links yet. Choose \"Create Link\" on the project page to make one."),
        m_body);
    m_empty->setObjectName(QStringLiteral("linksEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setFont(Theme::font(16));
    m_body->addWidget(m_list);
    m_body->addWidget(m_empty);
    content->addWidget(m_body, 1);
    m_address = new QLabel(this);
    m_address->setObjectName(QStringLiteral("linksAddress"));
    m_address->setFont(Theme::font(13));
    m_address->setTextFormat(Qt::PlainText);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_address->setMinimumWidth(1); // a long address is cut, not widening the window
    content->addWidget(m_address);
    m_attention = new QLabel(this);
    m_attention->setObjectName(QStringLiteral("linksAttention"));
    m_attention->setFont(Theme::font(14));
    m_attention->setTextFormat(Qt::PlainText);
    m_attention->setWordWrap(true);
    m_attention->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_attention->setAccessibleName(QStringLiteral("What was looked at"));
    content->addWidget(m_attention);

    // Asked in the page rather than in a window of its own, so that nothing waits in a
    // nested event loop; Cancel has the focus, so a stray Enter revokes nothing.
    m_confirm = new QWidget(this);
    m_confirm->setObjectName(QStringLiteral("revokeConfirm"));
    m_confirm->setAutoFillBackground(true);
    QPalette confirmPalette = m_confirm->palette();
    confirmPalette.setColor(QPalette::Window, QColor(0x3A, 0x22, 0x2A));
    m_confirm->setPalette(confirmPalette);
    auto *confirmLayout = new QHBoxLayout(m_confirm);
    confirmLayout->setContentsMargins(12, 8, 12, 8);
    m_confirmText = new QLabel(m_confirm);
    m_confirmText->setWordWrap(true);
    m_confirmText->setFont(Theme::font(14));
    confirmLayout->addWidget(m_confirmText, 1);
    m_confirmCancel = button(QStringLiteral("Cancel"), QStringLiteral("revokeCancel"), m_confirm);
    m_confirmRevoke
        = button(QStringLiteral("Revoke link"), QStringLiteral("revokeConfirmButton"), m_confirm);
    m_confirmRevoke->setProperty("role", QStringLiteral("destructive"));
    confirmLayout->addWidget(m_confirmCancel);
    confirmLayout->addWidget(m_confirmRevoke);
    m_confirm->hide();
    content->addWidget(m_confirm);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_copy = button(QStringLiteral("Copy link"), QStringLiteral("linksCopy"), this);
    m_open = button(QStringLiteral("Open in browser"), QStringLiteral("linksOpen"), this);
    actions->addWidget(m_copy);
    actions->addWidget(m_open);
    actions->addStretch(1);
    m_notices = new QCheckBox(QStringLiteral("Tell me when a link is opened"), this);
    m_notices->setObjectName(QStringLiteral("linksNotices"));
    m_notices->setFont(Theme::font(14));
    m_notices->setToolTip(
        QStringLiteral("A desktop notice, at most one an hour for each link, while Vellora runs"));
    m_notices->hide();
    connect(m_notices, &QCheckBox::toggled, this, [this](bool on) {
        if (setNoticesEnabled)
            setNoticesEnabled(on);
    });
    actions->addWidget(m_notices);
    actions->addSpacing(16);
    auto *extendLabel = new QLabel(QStringLiteral("Expire:"), this);
    extendLabel->setFont(Theme::font(14));
    m_extendDays = new QComboBox(this);
    m_extendDays->setObjectName(QStringLiteral("linksExtendDays"));
    m_extendDays->setAccessibleName(QStringLiteral("New expiry"));
    // Each entry carries its number of days as data, which extendSelected() reads; the text is for
    // display only. 0 is what extend() takes for no expiry, and index 1 makes 30 days the first
    // choice.
    for (const int days : { 7, 30, 90 })
        m_extendDays->addItem(QStringLiteral("In %1 days").arg(days), days);
    m_extendDays->addItem(QStringLiteral("Never"), 0);
    m_extendDays->setCurrentIndex(1);
    extendLabel->setBuddy(m_extendDays);
    m_extend = button(QStringLiteral("Extend"), QStringLiteral("linksExtend"), this);
    m_revoke = button(QStringLiteral("Revoke…"), QStringLiteral("linksRevoke"), this);
    m_revoke->setProperty("role", QStringLiteral("destructive"));
    actions->addWidget(extendLabel);
    actions->addWidget(m_extendDays);
    actions->addWidget(m_extend);
    actions->addSpacing(16);
    actions->addWidget(m_revoke);
    content->addLayout(actions);
    layout->addLayout(content, 1);

    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (onBack)
            onBack();
    });
    connect(m_refresh, &QAbstractButton::clicked, this, &LinksPage::reload);
    connect(m_copy, &QAbstractButton::clicked, this, &LinksPage::copySelected);
    connect(m_open, &QAbstractButton::clicked, this, &LinksPage::openSelected);
    connect(m_extend, &QAbstractButton::clicked, this, [this] { extendSelected(); });
    connect(m_revoke, &QAbstractButton::clicked, this, &LinksPage::askToRevoke);
    connect(m_confirmCancel, &QAbstractButton::clicked, this, &LinksPage::cancelRevoke);
    connect(m_confirmRevoke, &QAbstractButton::clicked, this, [this] { revokeSelected(); });
    // Moving to another row withdraws an open question, so that the link named in it is still the
    // one revokeSelected() finds.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        cancelRevoke();
        updateActions();
    });
    connect(m_list, &QTreeWidget::itemActivated, this, [this] { openSelected(); });
    // The list's own Copy would copy the projects' names, not the address.
    m_list->installEventFilter(this);
    // Ctrl+C copies the chosen link wherever the focus is on the page (a button, the
    // expiry list), not only in the list.
    auto *copy = new QShortcut(QKeySequence::Copy, this, this, &LinksPage::copySelected);
    // Limits the shortcut to this page and its children, so Ctrl+C elsewhere in the window is left
    // alone. In the list, eventFilter() takes the key before this shortcut can.
    copy->setContext(Qt::WidgetWithChildrenShortcut);

    setFocusProxy(m_list);
    setStatus(QStringLiteral("Loading links..."));
    updateActions();
}

LinksPage::~LinksPage() = default;

QString LinksPage::stateText(LinkEntry::State state)
{
    switch (state) {
    case LinkEntry::State::Active:
        return QStringLiteral("Active");
    case LinkEntry::State::Expired:
        return QStringLiteral("Expired");
    case LinkEntry::State::Revoked:
        return QStringLiteral("Revoked");
    }
    return {};
}

// A missing and an invalid time both give none, the caller's words for that case, such as "Never"
// for the expiry. The time is turned to the local zone, and the English locale keeps the month
// names English on a system in another language.
QString LinksPage::timeText(const std::optional<QDateTime> &time, const QString &none)
{
    if (!time || !time->isValid())
        return none;
    return QLocale(QLocale::English).toString(time->toLocalTime(), u"d MMM yyyy, HH:mm"_qs);
}

// Whole units, rounded down: 125 gives 2 min 5 s, 120 gives 2 min without the seconds, and 3780
// gives 1 h 3 min. From an hour on, seconds are dropped and the minutes stay even when 0, so 3600
// gives 1 h 0 min.
QString LinksPage::durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return seconds % 60 ? QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60)
                            : QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// Builds up to three lines: the visits, the projects looked at and those not looked at. Nothing is
// sorted here, so the newest visit and the most viewed project come first only if the entry's
// lists already have that order.
QString LinksPage::attentionText(const LinkEntry &entry)
{
    // Not the same as no visits: the empty text makes updateActions() hide the label, while a
    // reported but empty list gives "Not opened yet."
    if (!entry.reportsAttention)
        return {};
    if (entry.visits.isEmpty())
        return QStringLiteral("Not opened yet.");
    // The newest few visits; the count says how many the server listed.
    constexpr qsizetype shownVisits = 5;
    QStringList visits;
    for (qsizetype i = 0; i < std::min(shownVisits, entry.visits.size()); ++i) {
        const LinkEntry::Visit &visit = entry.visits.at(i);
        visits.append(QStringLiteral("%1 (%2)").arg(
            timeText(visit.when, QStringLiteral("unknown time")), durationText(visit.seconds)));
    }
    if (entry.visits.size() > shownVisits)
        visits.append(QStringLiteral("%1 earlier").arg(entry.visits.size() - shownVisits));
    QStringList looked;
    QStringList unseen;
    for (const LinkEntry::ProjectAttention &project : entry.attention) {
        // An opened picture counts as attention even with no time on screen: 0 seconds and 2
        // openings are listed as "0 s, 2 pictures opened".
        if (project.seconds <= 0 && project.opened <= 0) {
            unseen.append(project.project);
            continue;
        }
        QString line = project.project + u": "_qs + durationText(project.seconds);
        if (project.opened > 0)
            line += project.opened == 1
                ? QStringLiteral(", 1 picture opened")
                : QStringLiteral(", %1 pictures opened").arg(project.opened);
        looked.append(line);
    }
    const qsizetype count = entry.visits.size();
    QString text
        = (count == 1 ? QStringLiteral("1 visit: ") : QStringLiteral("%1 visits: ").arg(count))
        + visits.join(u", "_qs);
    if (!looked.isEmpty())
        text += u"\n"_qs + QStringLiteral("Most looked at: ") + looked.join(u" · "_qs);
    // A long link's unseen projects would push the rest off the page: a few, and a count.
    constexpr qsizetype namedUnseen = 3;
    // 5 unseen projects give three names and "and 2 more". The std::min is needed because first()
    // must not be asked for more than the list holds.
    if (!unseen.isEmpty()) {
        text += u"\n"_qs + QStringLiteral("Not looked at: ")
            + unseen.first(std::min(namedUnseen, unseen.size())).join(u", "_qs);
        if (unseen.size() > namedUnseen)
            text += QStringLiteral(" and %1 more").arg(unseen.size() - namedUnseen);
    }
    return text;
}

QString LinksPage::statusText() const
{
    return m_status->text();
}

// Scans the rows, which stand in the order of m_links. A link that is not found is kept in
// m_wantedLink for the next showLinks(), so this can be called before the first load; a later call
// that finds nothing replaces the earlier wish.
void LinksPage::selectLink(const QString &link)
{
    for (int row = 0; row < m_list->topLevelItemCount() && row < m_links.size(); ++row) {
        if (m_links.at(row).link == link) {
            m_list->setCurrentItem(m_list->topLevelItem(row));
            return;
        }
    }
    m_wantedLink = link;
}

void LinksPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Tried on each showing until both functions are set and the box is shown, then no more, so
    // the stored setting is read once.
    if (noticesEnabled && setNoticesEnabled && m_notices->isHidden()) {
        // Without this, filling in the box would call setNoticesEnabled() as if the user had
        // clicked it.
        const QSignalBlocker quiet(m_notices);
        m_notices->setChecked(noticesEnabled());
        m_notices->show();
    }
    // A page whose first load failed asks again the next time it is shown; after a success, new
    // loads are left to Refresh, F5 and the changes.
    if (!m_loadedOnce && !m_busy)
        reload();
}

// A call while a request runs is dropped, not queued. load() sets m_busy before its first wait, so
// two quick calls cannot start two loads.
void LinksPage::reload()
{
    if (!m_busy)
        load();
}

QCoro::Task<void> LinksPage::load()
{
    // The page can be destroyed during a wait, so each co_await is followed by a look at self
    // before a member is touched. The local copy of the shared pointer keeps the API object alive
    // for the call even then.
    const QPointer<LinksPage> self(this);
    const std::shared_ptr<LinksApi> api = m_api;
    m_busy = true;
    updateActions();
    if (!m_loadedOnce)
        setStatus(QStringLiteral("Loading links..."));
    const auto answer = co_await api->fetchLinks();
    if (!self)
        co_return;
    if (!answer) {
        m_busy = false;
        if (m_loadedOnce) {
            // The last list stays, so that its addresses can still be copied.
            m_offline = true;
            setStatus(QStringLiteral("The server cannot be reached. This is the list from %1; "
                                     "changes wait until the server answers again.")
                          .arg(timeText(m_fetchedAt, QString())),
                true);
        } else {
            m_offline = true;
            setStatus(QStringLiteral("The server cannot be reached, so the links cannot be "
                                     "shown. Check the connection and choose Refresh."),
                true);
            m_empty->setText(QStringLiteral("No list to show yet."));
            m_body->setCurrentWidget(m_empty);
        }
        updateActions();
        co_return;
    }
    // The rows of a long list are made on a worker: a hundred thousand of them, with their
    // dates written out, took a tenth of a second of the window's.
    auto make = [links = answer->links] { return makeRows(links); };
    QCoro::Task<Rows> made = onWorker(std::move(make));
    // The rows are owned by this coroutine until showLinks() takes them, so leaving below because
    // the page is gone also frees them.
    Rows rows = co_await made;
    if (!self)
        co_return;
    // Set before showLinks(), whose updateActions() reads m_busy and m_offline; the other way
    // round, Extend and Revoke would stay disabled.
    m_busy = false;
    m_loadedOnce = true;
    m_offline = false;
    m_fetchedAt = QDateTime::currentDateTime();
    showLinks(answer->links, std::move(rows));
    setStatus(answer->links.isEmpty()
            ? QString()
            : (answer->links.size() == 1 ? QStringLiteral("1 link")
                                         : QStringLiteral("%1 links").arg(answer->links.size())));
}

// Static and working from the list that load() captured, so it touches no member of the page while
// on the worker, and its rows belong to no tree yet. It makes one row for each link in the same
// order, which showLinks() and selected() depend on.
LinksPage::Rows LinksPage::makeRows(const QList<LinkEntry> &links)
{
    Rows rows;
    rows.reserve(links.size());
    for (const LinkEntry &entry : links) {
        auto item = std::make_unique<QTreeWidgetItem>();
        item->setText(Projects, entry.projects.join(u", "_qs));
        item->setToolTip(Projects,
            entry.projects.join(u"\n"_qs)
                + (entry.createdBy.isEmpty() ? QString() : u"\n\nMade by "_qs + entry.createdBy));
        item->setText(Created, timeText(entry.created, QStringLiteral("—")));
        item->setText(Expires, timeText(entry.expires, QStringLiteral("Never")));
        item->setText(Views, QString::number(entry.views));
        item->setTextAlignment(Views, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(LastViewed, timeText(entry.lastViewed, QStringLiteral("Not yet")));
        item->setText(State, stateText(entry.state));
        // Mutes the whole row of an expired or revoked link. The state cell of a revoked one is
        // painted red afterwards, so that step must stay second or this loop would cover it.
        if (entry.state != LinkEntry::State::Active) {
            for (int column = 0; column < ColumnCount; ++column)
                item->setForeground(column, Theme::mutedOnDark());
        }
        if (entry.state == LinkEntry::State::Revoked)
            item->setForeground(State, Theme::redOnDark());
        rows.push_back(std::move(item));
    }
    return rows;
}

// Replaces the links and their rows together, then restores the choice. A wanted link that is not
// in the new list is dropped, because std::exchange has already emptied m_wantedLink, and the
// first row is chosen instead.
void LinksPage::showLinks(const QList<LinkEntry> &links, Rows rows)
{
    // The link a notice asked for, once; otherwise the one chosen before.
    const QString current = !m_wantedLink.isEmpty() ? std::exchange(m_wantedLink, QString())
        : selected()                                ? selected()->link
                                                    : QString();
    // Comes after the lookup above: selected() pairs the old row with the old m_links, and current
    // is a copy that outlives both.
    m_links = links;
    // The old rows are taken out at once and taken apart on a worker: deleting a hundred
    // thousand of them is a step of its own.
    QList<QTreeWidgetItem *> old = m_list->invisibleRootItem()->takeChildren();
    if (!old.isEmpty())
        QThreadPool::globalInstance()->start([old = std::move(old)] { qDeleteAll(old); });
    QTreeWidgetItem *reselect = nullptr;
    // Handed over at once: added one by one, each row is a change the view reacts to.
    QList<QTreeWidgetItem *> items;
    items.reserve(qsizetype(rows.size()));
    for (qsizetype row = 0; row < qsizetype(rows.size()); ++row) {
        items.append(rows[size_t(row)].release());
        if (!current.isEmpty() && row < m_links.size() && m_links.at(row).link == current)
            reselect = items.last();
    }
    m_list->addTopLevelItems(items);
    m_empty->setText(
        QStringLiteral("No links yet. Choose \"Create Link\" on the project page to make one."));
    m_body->setCurrentWidget(m_links.isEmpty() ? static_cast<QWidget *>(m_empty) : m_list);
    // Makes the row selected as well as current, so the handler connected to itemSelectionChanged
    // closes an open revoke question.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(reselect ? reselect : m_list->topLevelItem(0));
    updateActions();
}

void LinksPage::setStatus(const QString &text, bool warning)
{
    // The server's words end up here (a refused revoke, say).
    m_status->setText(maskSecrets(text));
    m_status->setVisible(!text.isEmpty());
    m_status->setProperty("tone", warning ? u"warning"_qs : u"muted"_qs);
    // A style sheet rule that tests a property is not evaluated again when the property changes;
    // taking the style off and putting it on again makes the new tone show.
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
}

// Points into m_links, so the pointer holds only until showLinks() replaces that list; do not keep
// it across a wait. Null when no row is chosen.
const LinkEntry *LinksPage::selected() const
{
    const QTreeWidgetItem *item = m_list->currentItem();
    // The current row need not be selected: a Ctrl+click takes the selection off it, and then
    // there is nothing to act on.
    if (!item || !item->isSelected())
        return nullptr;
    const int row = m_list->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item));
    return row >= 0 && row < m_links.size() ? &m_links.at(row) : nullptr;
}

void LinksPage::updateActions()
{
    const LinkEntry *entry = selected();
    // An expired link can still be extended or revoked; only a revoked one is final. Copy and open
    // do not go through the API, so they ask only for a chosen row and stay enabled while the page
    // is offline or busy.
    const bool changeable
        = entry && entry->state != LinkEntry::State::Revoked && !m_offline && !m_busy;
    m_copy->setEnabled(entry);
    m_open->setEnabled(entry);
    // Where "Open in browser" goes, in full, before it goes there.
    const QString address = entry ? shownAddress(entry->link) : QString();
    m_address->setText(entry ? QStringLiteral("Address: %1").arg(address) : QString());
    m_address->setToolTip(address);
    const QString attention = entry ? attentionText(*entry) : QString();
    m_attention->setText(attention);
    m_attention->setVisible(!attention.isEmpty());
    m_open->setToolTip(!entry ? QString()
            : isOpenable(entry->link)
            ? QStringLiteral("Opens %1 in the browser (Enter)").arg(address)
            : QStringLiteral("Not a web address of the portfolio server: it will not be opened"));
    m_extend->setEnabled(changeable);
    m_extendDays->setEnabled(changeable);
    m_revoke->setEnabled(changeable);
    m_refresh->setEnabled(!m_busy);
}

void LinksPage::copySelected()
{
    if (const LinkEntry *entry = selected()) {
        QGuiApplication::clipboard()->setText(entry->link);
        setStatus(QStringLiteral("Link copied."));
    } else if (!m_links.isEmpty()) {
        // Never a silent key: say why nothing was copied.
        setStatus(QStringLiteral("Choose a link in the list first, then copy it."), true);
    }
}

bool LinksPage::isOpenable(const QString &link)
{
    // A public link is a page of the portfolio server: https, or http only from a server
    // that is itself reached over http. The list comes from the server, so anything else
    // (a local file, a share, a script) is never handed to the desktop.
    return isOpenableWebAddress(QUrl(link, QUrl::StrictMode),
        ServerConfig::baseUrl().scheme().compare(u"http", Qt::CaseInsensitive) == 0);
}

void LinksPage::openSelected()
{
    const LinkEntry *entry = selected();
    if (!entry)
        return;
    // Checked here as well as for the tooltip, since activating a row comes straight here without
    // the button.
    if (!isOpenable(entry->link)) {
        setStatus(QStringLiteral("Not opened: \"%1\" is not a web address of the portfolio "
                                 "server.")
                      .arg(shownAddress(entry->link)),
            true);
        return;
    }
    // Parsed in the same strict mode as in isOpenable(), so the address opened is the one that was
    // tested.
    const QUrl url(entry->link, QUrl::StrictMode);
    if (openUrl)
        openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

// For display only. Up to 200 characters are kept, each one that cannot be printed becomes a
// replacement mark, and an ellipsis shows that more follows: a link of 250 gives 200 and the
// ellipsis, one of exactly 200 gets no ellipsis.
QString LinksPage::shownAddress(const QString &link)
{
    // Control characters would let a server hide part of what it sends.
    QString shown;
    shown.reserve(qMin<qsizetype>(link.size(), 200));
    for (const QChar c : link.left(200))
        shown += c.isPrint() ? c : QChar(u'\uFFFD');
    return link.size() > 200 ? shown + u'…' : shown;
}

void LinksPage::askToRevoke()
{
    const LinkEntry *entry = selected();
    // The Delete key comes here past the button, so the button's state is tested to hold back a
    // revoked link, an offline page and a running request.
    if (!entry || !m_revoke->isEnabled())
        return;
    m_confirmText->setText(QStringLiteral("Revoke the link to %1? Whoever has it will no longer "
                                          "be able to open it, and this cannot be undone.")
                               .arg(entry->projects.join(u", "_qs)));
    m_confirm->show();
    m_confirmCancel->setFocus();
}

void LinksPage::cancelRevoke()
{
    // This runs on changes of the selection too, and without the test each of them would pull the
    // focus into the list.
    if (!m_confirm->isVisible())
        return;
    m_confirm->hide();
    m_list->setFocus();
}

QCoro::Task<void> LinksPage::revokeSelected()
{
    const LinkEntry *entry = selected();
    m_confirm->hide();
    if (!entry || m_busy)
        co_return;
    const QPointer<LinksPage> self(this);
    const std::shared_ptr<LinksApi> api = m_api;
    m_busy = true;
    updateActions();
    const auto result = co_await api->revoke(entry->link);
    if (!self)
        co_return;
    // Cleared before reload(), which does nothing while m_busy is set.
    m_busy = false;
    m_list->setFocus();
    // An empty message is read as no answer from the server, so the text names the connection;
    // otherwise the server's own reason is shown, after setStatus() has masked it.
    if (!result.done) {
        setStatus(result.message.isEmpty()
                ? QStringLiteral("The link could not be revoked: the server cannot be reached.")
                : QStringLiteral("The link could not be revoked: %1").arg(result.message),
            true);
        updateActions();
        co_return;
    }
    // A fresh start rather than a wait inside this one: the list is the server's again.
    reload();
}

QCoro::Task<void> LinksPage::extendSelected()
{
    const LinkEntry *entry = selected();
    if (!entry || m_busy)
        co_return;
    const QPointer<LinksPage> self(this);
    const std::shared_ptr<LinksApi> api = m_api;
    // Read before the wait, from the data of the chosen entry: 7, 30, 90, or 0 for never.
    const int days = m_extendDays->currentData().toInt();
    m_busy = true;
    updateActions();
    const auto result = co_await api->extend(entry->link, days);
    if (!self)
        co_return;
    m_busy = false;
    if (!result.done) {
        setStatus(result.message.isEmpty()
                ? QStringLiteral("The expiry could not be changed: the server cannot be reached.")
                : QStringLiteral("The expiry could not be changed: %1").arg(result.message),
            true);
        updateActions();
        co_return;
    }
    // A fresh start rather than a wait inside this one: the list is the server's again.
    reload();
}

bool LinksPage::eventFilter(QObject *watched, QEvent *event)
{
    // Qt first offers a key as ShortcutOverride. Accepting that keeps it from the page's Ctrl+C
    // shortcut and brings it back as a KeyPress, which is where the copy is made; copying on both
    // would do it twice. Returning true keeps the list's own handling out.
    if (watched == m_list
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        if (event->type() == QEvent::KeyPress)
            copySelected();
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LinksPage::keyPressEvent(QKeyEvent *event)
{
    // Comes before the general Escape below: with the question open, the first Escape only closes
    // it and a second one goes back.
    if (event->key() == Qt::Key_Escape && m_confirm->isVisible()) {
        cancelRevoke();
        return;
    }
    if (event->key() == Qt::Key_Escape
        || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier)) {
        if (onBack)
            onBack();
        return;
    }
    if (event->key() == Qt::Key_F5) {
        reload();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        askToRevoke();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vellora
