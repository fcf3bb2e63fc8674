/*
 * Lays out a two-column editor for pitch lists and turns clicks, drags and keys into calls on the
 * context's book. An edit goes to the book first; its changed signal runs rebuild, which refills
 * the list column and then calls rebuildEntries for the chosen list's projects. m_selectedId ties
 * the two columns together, and m_rebuilding keeps signals raised by a refill from being taken for
 * user edits. An edit the book could not save ends in saveFailed, which redraws from the book and
 * notifies. Presenting and link making read the chosen list from the book again and pass its
 * projects on.
 */
#include "feature/presenter/pitch_lists_page.h"

#include "core/text_utils.h"
#include "feature/presenter/pitch_list_book.h"
#include "feature/presenter/presenter_session.h"
#include "widgets/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellora {

namespace {

// Role under which a row of m_lists carries its list's id. The row handler reads the id back from
// here, so the visible text can change freely.
constexpr int idRole = Qt::UserRole + 1;

// The rules match by object name, so a name set in the constructor and its selector here must
// change together. One arg call fills the placeholders: %1 the page background, %2 the selection
// colour, %3 the destructive colour, %4 the offline note's text.
QString pageSheet()
{
    const QString dark = Theme::dark().name();
    // White text on the theme's accent reads at 3.8:1; the selection blue keeps 6.5:1.
    const QString accent = Theme::selection().name();
    return QStringLiteral(
        "#pitchListsPage { background: %1; }"
        "#pitchListsPage QLabel { color: white; }"
        "#pitchListsPage QLabel#pitchHint, #pitchListsPage QLabel#pitchEmpty { color: #b8bec8; }"
        "#pitchListsPage QListWidget { background: #262938; color: white; border: 1px solid "
        "#3a3d48;"
        "  border-radius: 10px; padding: 6px; outline: none; }"
        "#pitchListsPage QListWidget::item { padding: 10px 8px; border-radius: 6px; }"
        "#pitchListsPage QListWidget::item:selected { background: %2; color: white; }"
        "#pitchListsPage QListWidget::item:hover:!selected { background: #30344a; }"
        "#pitchListsPage QPushButton, #pitchListsPage QToolButton { color: white; background: "
        "transparent;"
        "  border: 1px solid white; border-radius: 8px; padding: 7px 14px; }"
        "#pitchListsPage QPushButton:hover, #pitchListsPage QToolButton:hover { background: "
        "#30344a; }"
        "#pitchListsPage QPushButton:focus, #pitchListsPage QToolButton:focus { border-color: %2; }"
        "#pitchListsPage QPushButton:disabled { color: #9da2ae; border: 1px dashed #555a6a; }"
        "#pitchListsPage QPushButton[role=\"destructive\"] { background: %3; border-color: %3; }"
        "#pitchListsPage QPushButton[role=\"destructive\"]:disabled { background: transparent;"
        "  color: #9da2ae; border: 1px dashed #555a6a; }"
        "#pitchListsPage QComboBox { color: white; background: #262938; border: 1px solid white;"
        "  border-radius: 8px; padding: 5px 10px; }"
        "#pitchListsPage QComboBox:disabled { color: #9da2ae; background: transparent;"
        "  border: 1px dashed #555a6a; }"
        "#pitchListsPage QComboBox::drop-down { border: none; width: 22px; }"
        "#pitchListsPage QComboBox::down-arrow { image: "
        "url(:/vellora/assets/icons/chevron-down.png);"
        "  width: 12px; height: 8px; }"
        "#pitchListsPage QComboBox::down-arrow:disabled { image: none; }"
        "#pitchListsPage QComboBox QAbstractItemView { color: white; background: #262938;"
        "  selection-background-color: %2; selection-color: white; }"
        "#pitchListsPage QLabel#pitchOfflineNote { color: %4; }"
        "#pitchListsPage QPushButton#presentButton { background: %2; border-color: %2; "
        "font-weight: 600; }"
        "#pitchListsPage QPushButton#presentButton:disabled { background: transparent;"
        "  border: 1px dashed #555a6a; }"
        "#pitchListsPage QCheckBox { color: white; spacing: 8px; }"
        "#pitchListsPage QToolButton::menu-indicator { image: none; width: 0; }"
        "#pitchUndoBar { background: #3a3d48; border-radius: 8px; }")
        .arg(dark, accent, Theme::destructive().name(), QColor(0xFF, 0xC8, 0x6B).name());
}

// The object name does real work: the sheet's #presentButton rules and deleteCurrent's search for
// undoDeleteButton depend on it. The parent owns the button.
QPushButton *button(const QString &name, const QString &text, QWidget *parent)
{
    auto *made = new QPushButton(text, parent);
    made->setObjectName(name);
    made->setCursor(Qt::PointingHandCursor);
    made->setFont(Theme::font(14, 500));
    return made;
}

} // namespace

PitchListsPage::PitchListsPage(PresenterContext context, QString selectId, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_selectedId(std::move(selectId))
{
    setObjectName(QStringLiteral("pitchListsPage"));
    // A QWidget subclass does not paint a style sheet background on its own; without this
    // attribute the dark page colour would be missing.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(pageSheet());
    setFocusPolicy(Qt::StrongFocus);

    // Top bar: back arrow and title.
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("pitchBackButton"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setText(QStringLiteral("←"));
    back->setFont(Theme::font(20, 600));
    // A sheet set on the button itself wins over the page's QToolButton rule, which would
    // otherwise draw a white border around the arrow.
    back->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px 10px; }"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QToolButton::clicked, this, &PitchListsPage::close);
    auto *heading = new QLabel(QStringLiteral("Pitch lists"), this);
    heading->setFont(Theme::font(22, 600));
    auto *bar = new QHBoxLayout;
    bar->addWidget(back);
    bar->addWidget(heading);
    bar->addStretch(1);

    // Left: the lists.
    m_lists = new QListWidget(this);
    m_lists->setObjectName(QStringLiteral("pitchListList"));
    m_lists->setFont(Theme::font(15, 500));
    m_lists->setAccessibleName(QStringLiteral("Pitch lists"));
    m_new = new QToolButton(this);
    m_new->setObjectName(QStringLiteral("newPitchListButton"));
    // The arrow is part of the text because the page's sheet hides Qt's own menu indicator.
    m_new->setText(QStringLiteral("New list ▾"));
    m_new->setFont(Theme::font(14, 500));
    m_new->setPopupMode(QToolButton::InstantPopup);
    m_new->setCursor(Qt::PointingHandCursor);
    auto *newMenu = new QMenu(m_new);
    newMenu->setObjectName(QStringLiteral("newPitchListMenu"));
    newMenu->addAction(QStringLiteral("Empty list"), this, &PitchListsPage::createEmpty);
    QAction *fromSelection = newMenu->addAction(
        QStringLiteral("From the projects shown now"), this, &PitchListsPage::createFromSelection);
    QAction *fromFavourites = newMenu->addAction(
        QStringLiteral("From the favourites"), this, &PitchListsPage::createFromFavourites);
    // Counted at each opening, so the numbers follow the grid and the favourites while the page
    // stays up. An unset callback counts as zero, and zero greys the action: three favourites read
    // "From the favourites (3)", none leaves "(0)" disabled.
    connect(newMenu, &QMenu::aboutToShow, this, [this, fromSelection, fromFavourites] {
        const qsizetype shown = m_context.shownProjects ? m_context.shownProjects().size() : 0;
        qsizetype favourites = 0;
        if (m_context.allProjects)
            for (const Project &project : m_context.allProjects())
                favourites += project.isFavorite ? 1 : 0;
        fromSelection->setText(QStringLiteral("From the projects shown now (%1)").arg(shown));
        fromSelection->setEnabled(shown > 0);
        fromFavourites->setText(QStringLiteral("From the favourites (%1)").arg(favourites));
        fromFavourites->setEnabled(favourites > 0);
    });
    m_new->setMenu(newMenu);
    m_rename = button(QStringLiteral("renamePitchListButton"), QStringLiteral("Rename"), this);
    m_delete = button(QStringLiteral("deletePitchListButton"), QStringLiteral("Delete"), this);
    // The sheet selects on this property. It is set before the button is first shown, so the style
    // needs no second polish.
    m_delete->setProperty("role", QStringLiteral("destructive"));
    connect(m_rename, &QPushButton::clicked, this, &PitchListsPage::renameCurrent);
    connect(m_delete, &QPushButton::clicked, this, &PitchListsPage::deleteCurrent);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(m_new);
    listButtons->addWidget(m_rename);
    listButtons->addWidget(m_delete);
    listButtons->addStretch(1);

    m_undoBar = new QWidget(this);
    m_undoBar->setObjectName(QStringLiteral("pitchUndoBar"));
    m_undoBar->setAttribute(Qt::WA_StyledBackground);
    m_undoText = new QLabel(m_undoBar);
    m_undoText->setFont(Theme::font(14));
    m_undoText->setWordWrap(true);
    auto *undo = button(QStringLiteral("undoDeleteButton"), QStringLiteral("Undo"), m_undoBar);
    connect(undo, &QPushButton::clicked, this, &PitchListsPage::undoDelete);
    auto *undoLayout = new QHBoxLayout(m_undoBar);
    undoLayout->setContentsMargins(12, 6, 6, 6);
    undoLayout->addWidget(m_undoText, 1);
    undoLayout->addWidget(undo);
    // Hidden until deleteCurrent has removed a list; undoDelete hides it again once the list is
    // back.
    m_undoBar->hide();

    auto *left = new QVBoxLayout;
    left->setSpacing(10);
    left->addWidget(m_lists, 1);
    left->addLayout(listButtons);
    left->addWidget(m_undoBar);

    // Right: the chosen list.
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("pitchListTitle"));
    m_title->setFont(Theme::font(20, 600));
    // The name is free text typed by the user; plain format keeps QLabel from reading markup into
    // it.
    m_title->setTextFormat(Qt::PlainText);
    m_showClient = new QCheckBox(QStringLiteral("Show client names on slides"), this);
    m_showClient->setObjectName(QStringLiteral("showClientBox"));
    m_showStatus = new QCheckBox(QStringLiteral("Show project status on slides"), this);
    m_showStatus->setObjectName(QStringLiteral("showStatusBox"));
    for (QCheckBox *box : { m_showClient, m_showStatus })
        box->setFont(Theme::font(14));
    // setChecked in rebuildEntries emits toggled as well, hence the m_rebuilding test: without it,
    // moving to a list with another setting would count as an edit and be written to the book.
    // When a save fails, the redraw in saveFailed puts the tick back to the book's value.
    connect(m_showClient, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_rebuilding && !m_context.book->setShowClientName(currentListId(), on))
            saveFailed();
    });
    connect(m_showStatus, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_rebuilding && !m_context.book->setShowStatus(currentListId(), on))
            saveFailed();
    });
    auto *options = new QHBoxLayout;
    options->addWidget(m_showClient);
    options->addSpacing(16);
    options->addWidget(m_showStatus);
    options->addStretch(1);

    m_entries = new QListWidget(this);
    m_entries->setObjectName(QStringLiteral("pitchEntryList"));
    m_entries->setAccessibleName(QStringLiteral("Projects of the pitch list"));
    m_entries->setFont(Theme::font(15));
    // The view moves its own row on a drop, before the book knows of it; the rowsMoved handler
    // below carries the move over.
    m_entries->setDragDropMode(QAbstractItemView::InternalMove);
    m_entries->setDefaultDropAction(Qt::MoveAction);
    m_entries->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_entries->model(), &QAbstractItemModel::rowsMoved, this,
        [this](const QModelIndex &, int start, int, const QModelIndex &, int row) {
            if (m_rebuilding)
                return;
            // Qt gives the row before which the item was put, counted while the item was still in
            // its old place. Dragging row 1 to the end of four rows reports 4 and the item ends at
            // 3; dragging row 3 up to row 1 reports 1, which stays as it is.
            const int to = row > start ? row - 1 : row;
            // Redrawn from the book after the drop has finished with the old rows.
            QMetaObject::invokeMethod(
                this,
                [this, start, to] {
                    if (!m_context.book->moveEntry(currentListId(), start, to))
                        saveFailed();
                    // The row texts begin with their position, so they need redrawing after a good
                    // move too. After a failed one this also undoes the order the view had already
                    // taken on.
                    rebuildEntries();
                    m_entries->setCurrentRow(to);
                },
                Qt::QueuedConnection);
        });
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("pitchEmpty"));
    m_empty->setFont(Theme::font(14));
    m_empty->setWordWrap(true);

    auto *hint = new QLabel(
        QStringLiteral("Drag projects to reorder them, or use Alt+Up and Alt+Down. "
                       "Add projects from a card's menu (right click) or from a project's page."),
        this);
    hint->setObjectName(QStringLiteral("pitchHint"));
    hint->setFont(Theme::font(13));
    hint->setWordWrap(true);

    m_up = button(QStringLiteral("moveUpButton"), QStringLiteral("Move up"), this);
    m_down = button(QStringLiteral("moveDownButton"), QStringLiteral("Move down"), this);
    m_remove = button(QStringLiteral("removeEntryButton"), QStringLiteral("Remove"), this);
    m_link = button(QStringLiteral("makeLinkButton"), QStringLiteral("Make public link"), this);
    m_present = button(QStringLiteral("presentButton"), QStringLiteral("Present"), this);
    m_present->setToolTip(QStringLiteral("Present this list (F5)"));
    // A public link for a meeting ends when it should, as one made with Create Link does.
    m_linkExpiry = new QComboBox(this);
    m_linkExpiry->setObjectName(QStringLiteral("pitchLinkExpiry"));
    m_linkExpiry->setAccessibleName(QStringLiteral("Public link expiry"));
    m_linkExpiry->setFont(Theme::font(14));
    // The item data holds the number of days, which makeLinkOfCurrent reads; 0 stands for a link
    // that never expires. Index 1 below preselects 30 days.
    for (const int days : { 7, 30, 90 })
        m_linkExpiry->addItem(QStringLiteral("Expires in %1 days").arg(days), days);
    m_linkExpiry->addItem(QStringLiteral("Never expires"), 0);
    m_linkExpiry->setCurrentIndex(1);
    m_offlineNote = new QLabel(this);
    m_offlineNote->setObjectName(QStringLiteral("pitchOfflineNote"));
    m_offlineNote->setFont(Theme::font(14, 500));
    m_offlineNote->setWordWrap(true);
    m_offlineNote->setTextFormat(Qt::PlainText);
    m_offlineNote->hide();
    connect(m_up, &QPushButton::clicked, this, [this] { moveEntry(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { moveEntry(+1); });
    connect(m_remove, &QPushButton::clicked, this, &PitchListsPage::removeEntry);
    connect(m_link, &QPushButton::clicked, this, &PitchListsPage::makeLinkOfCurrent);
    connect(m_present, &QPushButton::clicked, this, &PitchListsPage::presentCurrent);
    auto *entryButtons = new QHBoxLayout;
    entryButtons->addWidget(m_up);
    entryButtons->addWidget(m_down);
    entryButtons->addWidget(m_remove);
    entryButtons->addStretch(1);
    // The list's way out (a link, the show) on a row of its own: beside the editing
    // buttons it cut the labels short in a 1024-pixel window.
    auto *showButtons = new QHBoxLayout;
    showButtons->addStretch(1);
    showButtons->addWidget(m_linkExpiry);
    showButtons->addWidget(m_link);
    showButtons->addSpacing(12);
    showButtons->addWidget(m_present);

    auto *right = new QVBoxLayout;
    right->setSpacing(10);
    right->addWidget(m_title);
    right->addLayout(options);
    right->addWidget(m_entries, 1);
    right->addWidget(m_empty);
    right->addWidget(hint);
    right->addWidget(m_offlineNote);
    right->addLayout(entryButtons);
    right->addLayout(showButtons);

    auto *columns = new QHBoxLayout;
    columns->setSpacing(24);
    columns->addLayout(left, 2);
    columns->addLayout(right, 3);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(12);
    layout->addLayout(bar);
    layout->addLayout(columns, 1);

    // Row -1 means that no row is current, and item(row) would then be null. Only the entries are
    // redrawn: a full rebuild would clear m_lists from inside its own signal.
    connect(m_lists, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_rebuilding || row < 0)
            return;
        m_selectedId = m_lists->item(row)->data(idRole).toString();
        rebuildEntries();
    });
    connect(m_lists, &QListWidget::itemDoubleClicked, this, [this] { renameCurrent(); });
    // The edit methods lean on this connection for their redraw. It ends by itself when the page
    // is destroyed.
    connect(m_context.book.get(), &PitchListBook::changed, this, &PitchListsPage::rebuild);

    auto shortcut = [this](QKeySequence keys, auto slot) {
        auto *made = new QShortcut(keys, this);
        // The keys work while the focus is on the page or a child of it, which is why
        // deleteCurrent takes care of where the focus goes.
        made->setContext(Qt::WidgetWithChildrenShortcut);
        connect(made, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::Key_F5), [this] { presentCurrent(); });
    shortcut(QKeySequence(Qt::Key_F2), [this] { renameCurrent(); });
    shortcut(QKeySequence::Undo, [this] { undoDelete(); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { moveEntry(-1); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Down), [this] { moveEntry(+1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { createEmpty(); });

    // Placed after the widgets and connections are made, since a changed signal from the book runs
    // rebuild, which touches nearly all of them.
    if (m_context.allProjects)
        m_context.book->refreshNames(m_context.allProjects());
    rebuild();
}

PitchListsPage::~PitchListsPage() = default;

// m_selectedId can outlive its list, for instance between a removal and the next rebuild. The book
// is asked each time, and an id it does not know comes back as an empty string.
QString PitchListsPage::currentListId() const
{
    return m_context.book->list(m_selectedId) ? m_selectedId : QString();
}

// An unknown id does no harm: rebuild then falls back to the first list.
void PitchListsPage::selectList(const QString &id)
{
    m_selectedId = id;
    rebuild();
}

void PitchListsPage::rebuild()
{
    // Clearing and refilling m_lists emits currentRowChanged. With the flag down, the handler
    // would overwrite m_selectedId with whichever row became current on the way.
    m_rebuilding = true;
    const QList<PitchList> lists = m_context.book->lists();
    // Settled before the rows are made, so that the loop can mark the current one. With the
    // selected list gone the first takes over; with no lists at all the id becomes empty, which
    // disables Rename and Delete.
    if (!m_context.book->list(m_selectedId))
        m_selectedId = lists.isEmpty() ? QString() : lists.first().id;
    m_lists->clear();
    for (const PitchList &list : lists) {
        const qsizetype count = list.entries.size();
        // A list "Spring" with one entry shows "Spring" over "1 project"; with none or two it
        // reads "0 projects" or "2 projects". Entries gone from the portfolio are counted too.
        auto *item = new QListWidgetItem(QStringLiteral("%1\n%2 project%3")
                                             .arg(list.name)
                                             .arg(count)
                                             .arg(count == 1 ? QString() : u"s"_qs));
        item->setData(idRole, list.id);
        m_lists->addItem(item);
        if (list.id == m_selectedId)
            m_lists->setCurrentItem(item);
    }
    m_rename->setEnabled(!m_selectedId.isEmpty());
    m_delete->setEnabled(!m_selectedId.isEmpty());
    // Lowered before the call because rebuildEntries raises and lowers the same flag itself; it is
    // a plain bool and does not nest.
    m_rebuilding = false;
    rebuildEntries();
}

// Redraws the right column from the book and sets which buttons can be used. It may run at any
// time, also with no list selected, and leaves m_rebuilding false.
void PitchListsPage::rebuildEntries()
{
    m_rebuilding = true;
    // Read before clear(), which resets the current row to -1.
    const int keep = m_entries->currentRow();
    m_entries->clear();
    const std::optional<PitchList> list = m_context.book->list(m_selectedId);
    const QList<Project> all = m_context.allProjects ? m_context.allProjects() : QList<Project> {};
    int present = 0;
    QStringList notOffline;
    if (list) {
        m_title->setText(list->name);
        m_showClient->setChecked(list->showClientName);
        m_showStatus->setChecked(list->showStatus);
        const QList<ResolvedEntry> resolved = PitchLists::resolve(*list, all);
        // Gone entries get a row and a number as well, because moveEntry and removeEntry pass the
        // row to the book as the entry's index. With the second of three gone, the rows still run
        // 1 to 3 while present ends at 2.
        for (int i = 0; i < resolved.size(); ++i) {
            const ResolvedEntry &entry = resolved.at(i);
            QString text = QStringLiteral("%1.  ").arg(i + 1);
            auto *item = new QListWidgetItem;
            if (entry.project) {
                ++present;
                text += capitalize(entry.project->projectName);
                if (!entry.project->clientName.trimmed().isEmpty())
                    text += QStringLiteral("   ·   ") + capitalize(entry.project->clientName);
                // Without an availableOffline callback nothing is known about offline use, so no
                // project is marked and the note stays hidden.
                if (m_context.availableOffline && !m_context.availableOffline(*entry.project)) {
                    text += QStringLiteral("   ·   not available offline");
                    notOffline.append(capitalize(entry.project->projectName));
                }
            } else {
                // There is no project to ask any more, so the name comes from the entry kept in
                // the list.
                text += capitalize(entry.entry.projectName)
                    + QStringLiteral("   ·   no longer in the portfolio");
                item->setForeground(Theme::mutedOnDark());
                QFont struck = m_entries->font();
                struck.setItalic(true);
                item->setFont(struck);
                // Colour and italics do not reach a screen reader; the description says the same
                // in words.
                item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("gone"));
            }
            item->setText(text);
            m_entries->addItem(item);
        }
        // The row number is kept, not the entry. After removing row 1 of four, the entry that
        // followed it is now row 1 and becomes current. After removing the last, row 3, only rows
        // 0 to 2 remain and the choice goes back to row 0.
        if (keep >= 0 && keep < m_entries->count())
            m_entries->setCurrentRow(keep);
        else if (m_entries->count() > 0)
            m_entries->setCurrentRow(0);
        m_empty->setText(list->entries.isEmpty()
                ? QStringLiteral(
                    "This list has no projects yet. Right-click a card on the project page, "
                    "or use \"Add to pitch list\" on a project's page.")
                : QString());
    } else {
        m_title->setText(QStringLiteral("No pitch list yet"));
        m_empty->setText(
            QStringLiteral("Make a list for a meeting: empty, from the projects the grid shows "
                           "now, or from your favourites."));
    }
    // An empty text means there is nothing to explain, so the label gives its space back to the
    // entries.
    m_empty->setVisible(!m_empty->text().isEmpty());
    for (QWidget *needsList :
        std::initializer_list<QWidget *> { m_showClient, m_showStatus, m_entries })
        needsList->setEnabled(list.has_value());
    // Editing needs entries; presenting and linking need entries still in the portfolio. A list
    // whose projects are all gone can be reordered and emptied, but Present and the link stay
    // disabled.
    const bool hasEntries = list && !list->entries.isEmpty();
    m_up->setEnabled(hasEntries);
    m_down->setEnabled(hasEntries);
    m_remove->setEnabled(hasEntries);
    m_present->setEnabled(present > 0);
    m_link->setEnabled(present > 0 && bool(m_context.makeLink));
    m_linkExpiry->setEnabled(m_link->isEnabled());
    // Said before the show starts: away from a network these slides would have no pictures.
    if (notOffline.isEmpty()) {
        m_offlineNote->hide();
    } else {
        const QString names = notOffline.join(u", "_qs);
        // Two such projects, A and B, give "2 projects of this list are not available offline: A,
        // B." The number is filled in before the names, so a percent sign in a name cannot catch
        // it.
        m_offlineNote->setText(notOffline.size() == 1
                ? QStringLiteral("1 project of this list is not available offline: %1. "
                                 "Without a network its slides show no pictures.")
                      .arg(names)
                : QStringLiteral("%1 projects of this list are not available offline: %2. "
                                 "Without a network their slides show no pictures.")
                      .arg(notOffline.size())
                      .arg(names));
        m_offlineNote->show();
    }
    m_rebuilding = false;
}

// Nothing means the user cancelled, while an empty string means an empty name was accepted;
// renameCurrent ignores both. A set askName replaces the dialog, and being static it does so for
// every page.
std::optional<QString> PitchListsPage::nameFor(const QString &current)
{
    if (askName)
        return askName(this, current);
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Pitch list name"),
        QStringLiteral("Name of the pitch list:"), QLineEdit::Normal, current, &ok);
    if (!ok)
        return std::nullopt;
    return name;
}

// Common end of the three create methods. An empty id is the book's sign that nothing was stored.
// Otherwise the new list is selected, and the rebuild is needed even if changed has already caused
// one, as that one still had the old selection.
void PitchListsPage::afterCreate(const QString &id)
{
    if (id.isEmpty()) {
        saveFailed();
        return;
    }
    m_selectedId = id;
    rebuild();
}

void PitchListsPage::createEmpty()
{
    afterCreate(m_context.book->create({}, {}));
}

// Takes the projects as they are at the click. Without the callback the result is an empty list,
// the same as createEmpty.
void PitchListsPage::createFromSelection()
{
    afterCreate(m_context.book->create(
        {}, m_context.shownProjects ? m_context.shownProjects() : QList<Project> {}));
}

void PitchListsPage::createFromFavourites()
{
    QList<Project> favourites;
    if (m_context.allProjects)
        for (const Project &project : m_context.allProjects())
            if (project.isFavorite)
                favourites.append(project);
    afterCreate(m_context.book->create(QStringLiteral("Favourites"), favourites));
}

// Reached by button, F2 and double click. F2 works while the button is disabled, so the missing
// list is checked here too.
void PitchListsPage::renameCurrent()
{
    const std::optional<PitchList> list = m_context.book->list(m_selectedId);
    if (!list)
        return;
    const std::optional<QString> name = nameFor(list->name);
    // Cancelled, blank and unchanged names end here without a write. For a list "Spring", the
    // input " Spring " counts as unchanged.
    if (!name || name->trimmed().isEmpty() || name->trimmed() == list->name)
        return;
    if (!m_context.book->rename(list->id, *name))
        saveFailed();
}

// The list is fetched as a copy first, because its name is still needed for the undo text after
// the book has dropped it. A failed removal returns early and leaves the undo bar as it was.
void PitchListsPage::deleteCurrent()
{
    const std::optional<PitchList> list = m_context.book->list(m_selectedId);
    if (!list)
        return;
    if (!m_context.book->remove(list->id)) {
        saveFailed();
        return;
    }
    m_undoText->setText(QStringLiteral("Deleted \"%1\".").arg(list->name));
    m_undoBar->show();
    // The focus stays on the page (its Delete button may just have been disabled), so that
    // Ctrl+Z reaches it.
    if (m_lists->count() > 0)
        m_lists->setFocus(Qt::OtherFocusReason);
    else if (auto *undo = m_undoBar->findChild<QPushButton *>(QStringLiteral("undoDeleteButton")))
        undo->setFocus(Qt::OtherFocusReason);
}

// The removed list's id is read before undoRemove so that the page can select the list again
// afterwards. Ctrl+Z gets here with the bar hidden too, and returns when the book has nothing to
// bring back.
void PitchListsPage::undoDelete()
{
    const std::optional<PitchList> removed = m_context.book->lastRemoved();
    if (!removed)
        return;
    // On failure the bar stays visible, so Undo can be pressed again.
    if (!m_context.book->undoRemove()) {
        saveFailed();
        return;
    }
    m_undoBar->hide();
    selectList(removed->id);
}

// Moves the current entry by delta rows: -1 from row 0 gives -1 and is refused, as is +1 from the
// last row. The test of from matters by itself: with no current row it is -1, and +1 would give a
// valid-looking 0.
void PitchListsPage::moveEntry(int delta)
{
    const int from = m_entries->currentRow();
    const int to = from + delta;
    if (from < 0 || to < 0 || to >= m_entries->count())
        return;
    if (!m_context.book->moveEntry(currentListId(), from, to)) {
        saveFailed();
        return;
    }
    // A redraw keeps the old row number, which now belongs to the neighbour. Setting the row again
    // lets repeated Alt+Down carry one entry along.
    m_entries->setCurrentRow(to);
}

// The row is the entry's index in the book, gone entries included, so those can be removed like
// the rest.
void PitchListsPage::removeEntry()
{
    const int row = m_entries->currentRow();
    if (row < 0)
        return;
    if (!m_context.book->removeEntry(currentListId(), row))
        saveFailed();
}

// Returns the session it opened, or null when no list is selected or none of its projects can be
// shown.
PresenterSession *PitchListsPage::presentCurrent()
{
    const std::optional<PitchList> list = m_context.book->list(m_selectedId);
    if (!list)
        return nullptr;
    const QList<Project> projects = PitchLists::presentProjects(
        *list, m_context.allProjects ? m_context.allProjects() : QList<Project> {});
    // Present is disabled in this case, but F5 calls this method directly, so the user is told why
    // nothing opens.
    if (projects.isEmpty()) {
        if (m_context.notify)
            m_context.notify(
                QStringLiteral("None of this list's projects is in the portfolio now."));
        return nullptr;
    }
    // The options are filled by position: project status first, then client name.
    return present(m_context, projects, { list->showStatus, list->showClientName }, this);
}

// Gone projects are left out of the link. Does nothing without a list, a makeLink callback or a
// project to link to.
void PitchListsPage::makeLinkOfCurrent()
{
    const std::optional<PitchList> list = m_context.book->list(m_selectedId);
    if (!list || !m_context.makeLink)
        return;
    QStringList ids;
    for (const Project &project : PitchLists::presentProjects(
             *list, m_context.allProjects ? m_context.allProjects() : QList<Project> {}))
        ids.append(project.uniqueId);
    if (ids.isEmpty())
        return;
    // The link dialog opens over the project page, so this page makes way for it.
    const auto makeLink = m_context.makeLink;
    // The callback, ids and days are all local copies by now: after close() the page may be on its
    // way out, and none of its members are read again.
    const int days = m_linkExpiry->currentData().toInt();
    close();
    makeLink(ids, days);
}

// Leaves by asking the context to pop the page; with no popPage it does nothing. It hides
// QWidget::close, which is not virtual, so a call through a QWidget pointer would run Qt's version
// instead.
void PitchListsPage::close()
{
    if (m_context.popPage)
        m_context.popPage(this);
}

// The widget may already show the change, such as a new tick or a dragged row. Redrawing from the
// book comes first, so the page is back in its stored state when the message appears.
void PitchListsPage::saveFailed()
{
    rebuild();
    if (m_context.notify)
        m_context.notify(
            QStringLiteral("Could not save the pitch lists. Your change was not kept."));
}

// Gets the keys that the focused child did not use. Escape leaves the page.
void PitchListsPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Delete acts on the column that has the focus: an entry on the right, a whole list on the
    // left. With the focus elsewhere the key is swallowed and nothing is removed.
    if (event->key() == Qt::Key_Delete) {
        if (m_entries->hasFocus())
            removeEntry();
        else if (m_lists->hasFocus())
            deleteCurrent();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vellora
