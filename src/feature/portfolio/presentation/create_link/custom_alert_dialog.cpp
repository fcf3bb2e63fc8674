/*
 * Lets the user pick projects from a searchable grid and reports the picks, as a modal panel over
 * a screen. The state is a fixed project list plus indices into it: the rows listed now, the picks
 * in picking order, and a flag per project that mirrors the picks. Grid, search field and check
 * box signals change that state, and refresh() then copies it to the widgets, while the grid asks
 * back through a callback which rows are ticked. openCustomAlertDialog places the dialog in an
 * overlay and turns its two signals, or a dismissal of the overlay, into one call of the caller's
 * function.
 */
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"

#include "feature/portfolio/presentation/create_link/link_style.h"
#include "feature/portfolio/presentation/create_link/project_row_grid.h"
#include "widgets/modal_overlay.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vellora {

namespace {

const QString instructionText = QStringLiteral(
    "Please choose the projects you are interested in from the list below. You can select "
    "individual projects or use the \"Select All\" option to choose all projects. Once you "
    "have made your selection, click the \"Create Link\" button below to create a public "
    "portfolio link for the selected projects.");

// Black when there is something to create a link for, grey when not; a press with nothing
// picked does nothing.
class PickerCreateButton final : public QAbstractButton
{
public:
    explicit PickerCreateButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("createLinkDialogButton"));
        setFont(LinkFonts::createLabel());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Changes the colour only. The button stays enabled and still emits clicked when grey, so the
    // check for an empty selection has to stay in CustomAlertDialog::create().
    void setActive(bool active)
    {
        m_active = active;
        update();
    }
    bool isActive() const { return m_active; }
    QColor fillColor() const { return m_active ? QColor(Qt::black) : QColor(0x9E, 0x9E, 0x9E); }

    // Follows the current label, with 24 pixels on each side and 15 above and below: a text 200
    // wide and 20 high gives 248 by 50. A new label therefore needs updateGeometry(), which
    // refresh() calls.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 2 * 24, metrics.height() + 2 * 15);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fillColor());
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        if (hasFocus()) {
            painter.setPen(QPen(LinkColors::focusRing(), 2));
            painter.setBrush(Qt::NoBrush);
            // Inset by 1 so that the 2 pixel pen stays inside the widget; the radius drops from 10
            // to 9 to keep the ring parallel to the edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
        }
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Enter is the dialog's own "create"; let it reach the dialog.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    bool m_active = false;
};

QIcon searchIcon()
{
    QPixmap pixmap(QSize(48, 48));
    // A new pixmap has undefined contents, so it must be cleared before anything is painted on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintLinkSearchIcon(painter, QRectF(0, 0, 48, 48), Theme::grey());
    return QIcon(pixmap);
}

} // namespace

// The flags are sized from m_projects, not from the parameter, which has been moved from by then.
// This relies on m_projects being declared before m_isSelected in the class.
CustomAlertDialog::CustomAlertDialog(QList<Project> projects, QWidget *parent)
    : QWidget(parent)
    , m_projects(std::move(projects))
    , m_isSelected(size_t(m_projects.size()), 0)
{
    setObjectName(QStringLiteral("customAlertDialog"));
    setAttribute(Qt::WA_StyledBackground, false);
    // With no search text every project is listed, in input order.
    for (int i = 0; i < m_projects.size(); ++i)
        m_displayed.append(i);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    // As wide as the close button on the other side, so the title is centred on the dialog and not
    // on the space left of the button.
    header->addSpacing(30);
    m_title = new QLabel(QStringLiteral("Select and Create Link"), this);
    m_title->setObjectName(QStringLiteral("pickerTitle"));
    m_title->setFont(LinkFonts::pickerTitle());
    m_title->setAlignment(Qt::AlignCenter);
    header->addWidget(m_title, 1);
    m_close = new LinkIconButton(LinkIconButton::Icon::Close, 30, this);
    m_close->setObjectName(QStringLiteral("pickerCloseButton"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setToolTip(QStringLiteral("Close"));
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    layout->addSpacing(10);
    m_instruction = new QLabel(instructionText, this);
    m_instruction->setObjectName(QStringLiteral("pickerInstruction"));
    m_instruction->setFont(LinkFonts::instruction());
    m_instruction->setWordWrap(true);
    layout->addWidget(m_instruction);

    layout->addSpacing(10);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("pickerSearch"));
    m_search->setAccessibleName(QStringLiteral("Search projects"));
    m_search->setFont(LinkFonts::search());
    m_search->setPlaceholderText(QStringLiteral("Search projects..."));
    m_search->addAction(searchIcon(), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(false);
    m_search->setMinimumHeight(40);
    layout->addWidget(m_search);

    layout->addSpacing(10);
    m_selectAll = new LinkCheckBox(QStringLiteral("Select All"), this);
    m_selectAll->setObjectName(QStringLiteral("pickerSelectAll"));
    layout->addWidget(m_selectAll, 0, Qt::AlignLeft);

    layout->addSpacing(30);
    m_list = new QStackedWidget(this);
    m_grid = new ProjectRowGrid(m_list);
    // The grid gets a pointer to the list and rows as indices into it. The list is const, so an
    // index keeps meaning the same project for as long as the dialog is in use.
    m_grid->setProjects(&m_projects);
    m_grid->setRows(m_displayed);
    m_grid->setIsChecked([this](int index) { return isSelected(index); });
    m_grid->setThumbnailLoader(defaultThumbnailLoader());
    m_noResults = new QLabel(QStringLiteral("No search results found."), m_list);
    m_noResults->setObjectName(QStringLiteral("pickerNoResults"));
    m_noResults->setFont(LinkFonts::noResults());
    m_noResults->setAlignment(Qt::AlignCenter);
    m_list->addWidget(m_grid);
    m_list->addWidget(m_noResults);
    layout->addWidget(m_list, 1);

    layout->addSpacing(10);
    // The expiry sits to the left, so that the create button stays in the middle.
    auto *bottom = new QGridLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    auto *expiryRow = new QHBoxLayout;
    expiryRow->setSpacing(6);
    auto *expiryLabel = new QLabel(QStringLiteral("Expires:"), this);
    expiryLabel->setFont(LinkFonts::instruction());
    m_expiry = new QComboBox(this);
    m_expiry->setObjectName(QStringLiteral("pickerExpiry"));
    m_expiry->setAccessibleName(QStringLiteral("Link expiry"));
    m_expiry->setFont(LinkFonts::instruction());
    // No choice sends nothing: the server applies its own lifetime, and a server that
    // knows nothing of expiry choices gets the request it always got.
    m_expiry->addItem(QStringLiteral("Server default"), QVariant());
    m_expiry->addItem(QStringLiteral("Never"), 0);
    for (const int days : { 7, 30, 90 })
        m_expiry->addItem(QStringLiteral("In %1 days").arg(days), days);
    // Dark text on white like the rest of the dialog, its list included, whatever the
    // application's dark palette says.
    QPalette light = m_expiry->palette();
    for (const auto role : { QPalette::Window, QPalette::Base, QPalette::Button })
        light.setColor(role, Qt::white);
    for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        light.setColor(role, Qt::black);
    light.setColor(QPalette::Highlight, Theme::accent());
    light.setColor(QPalette::HighlightedText, Qt::white);
    m_expiry->setPalette(light);
    // The drop-down list sits in a container of its own, so the view and that container are given
    // the palette explicitly as well.
    m_expiry->view()->setPalette(light);
    if (QWidget *popup = m_expiry->view()->parentWidget())
        popup->setPalette(light);
    expiryLabel->setBuddy(m_expiry);
    expiryRow->addWidget(expiryLabel);
    expiryRow->addWidget(m_expiry);
    expiryRow->addStretch(1);
    bottom->addLayout(expiryRow, 0, 0);
    m_create = new PickerCreateButton(this);
    bottom->addWidget(m_create, 0, 1, Qt::AlignHCenter);
    // Column 2 holds nothing. Giving it the same stretch as the expiry column balances the two
    // sides and keeps the button in the middle.
    bottom->setColumnStretch(0, 1);
    bottom->setColumnStretch(2, 1);
    layout->addLayout(bottom);

    // The dialog is white whatever the application's palette says.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::PlaceholderText, Theme::grey());
    setPalette(palette);

    connect(m_close, &QAbstractButton::clicked, this, &CustomAlertDialog::rejected);
    connect(m_search, &QLineEdit::textChanged, this, &CustomAlertDialog::filterProjects);
    // clicked and not toggled: refresh() calls setChecked(), which can emit toggled but not
    // clicked, so updating the box from the state does not come back here as a user's choice.
    connect(m_selectAll, &QAbstractButton::clicked, this, &CustomAlertDialog::toggleSelectAll);
    connect(m_grid, &ProjectRowGrid::rowTapped, this, &CustomAlertDialog::toggleProject);
    connect(m_grid, &ProjectRowGrid::checkBoxToggled, this, &CustomAlertDialog::setProjectChecked);
    connect(m_create, &QAbstractButton::clicked, this, &CustomAlertDialog::create);

    // Focus given to the dialog goes to the search field, so the user can type at once.
    setFocusProxy(m_search);
    setTabOrder(m_search, m_selectAll);
    setTabOrder(m_selectAll, m_grid);
    setTabOrder(m_grid, m_expiry);
    setTabOrder(m_expiry, m_create);
    setTabOrder(m_create, m_close);
    refresh();
}

CustomAlertDialog::~CustomAlertDialog() = default;

QList<Project> CustomAlertDialog::displayedProjects() const
{
    QList<Project> result;
    result.reserve(m_displayed.size());
    for (int index : m_displayed)
        result.append(m_projects.at(index));
    return result;
}

// Follows m_selected, so the result is in picking order, unlike displayedProjects(), which keeps
// the input order.
QList<Project> CustomAlertDialog::selectedProjects() const
{
    QList<Project> result;
    result.reserve(m_selected.size());
    for (int index : m_selected)
        result.append(m_projects.at(index));
    return result;
}

QString CustomAlertDialog::searchText() const
{
    return m_search->text();
}

// Lists the projects whose name contains the text, ignoring case: "BER" finds "Berlin Tower". An
// empty text is contained in every name and lists everything. The picks are left alone, so a
// picked project that is now hidden stays picked.
void CustomAlertDialog::filterProjects(const QString &text)
{
    // Not trimmed: what the user typed is what is looked for.
    const QString needle = text.toLower();
    m_displayed.clear();
    for (int i = 0; i < m_projects.size(); ++i) {
        if (m_projects.at(i).projectName.toLower().contains(needle))
            m_displayed.append(i);
    }
    // The texts are equal when the call comes from the field's own textChanged. When code calls
    // this directly the field is brought into line, with its signals blocked so that the filter
    // does not run a second time.
    if (m_search->text() != text) {
        const QSignalBlocker blocker(m_search);
        m_search->setText(text);
    }
    m_grid->setRows(m_displayed);
    refresh();
}

// Replaces the picks instead of adding to them: with 4 and 1 picked and rows 0 and 2 listed,
// ticking leaves 0 and 2, in listed order.
void CustomAlertDialog::toggleSelectAll(bool checked)
{
    m_selectAllChecked = checked;
    // Ticking picks exactly what is listed now; unticking drops hidden picks as well.
    setSelection(checked ? m_displayed : QList<int> {});
    refresh();
}

// Keeps m_selected and m_isSelected in step. The old flags must be cleared before the list is
// overwritten, because that list is what tells which flags are set; this way only picked entries
// are touched, not the whole vector.
void CustomAlertDialog::setSelection(QList<int> indices)
{
    for (int index : std::as_const(m_selected))
        m_isSelected[size_t(index)] = 0;
    m_selected = std::move(indices);
    for (int index : std::as_const(m_selected))
        m_isSelected[size_t(index)] = 1;
}

// A project picked again goes to the end of the order: from 3, 5 a tap on 3 leaves 5, and another
// tap gives 5, 3. An index outside the list is ignored, as isSelected() does no range check.
void CustomAlertDialog::toggleProject(int inputIndex)
{
    if (inputIndex < 0 || inputIndex >= m_projects.size())
        return;
    if (isSelected(inputIndex))
        m_selected.removeOne(inputIndex);
    else
        m_selected.append(inputIndex);
    m_isSelected[size_t(inputIndex)] ^= 1;
    afterSelectionChange();
}

// Sets a state instead of flipping it, so repeating a call changes nothing. The isSelected() tests
// keep an index from entering m_selected twice, which would inflate the count on the button and
// send the project twice.
void CustomAlertDialog::setProjectChecked(int inputIndex, bool checked)
{
    if (inputIndex < 0 || inputIndex >= m_projects.size())
        return;
    if (checked && !isSelected(inputIndex))
        m_selected.append(inputIndex);
    else if (!checked && isSelected(inputIndex))
        m_selected.removeOne(inputIndex);
    m_isSelected[size_t(inputIndex)] = checked ? 1 : 0;
    afterSelectionChange();
}

// With rows 0 and 1 listed and projects 0 and 5 picked, both counts are 2, yet row 1 is not picked
// and the box stays unticked. The test for an empty list is needed because all_of is true for an
// empty range.
void CustomAlertDialog::afterSelectionChange()
{
    // Ticked when everything listed is picked. Comparing only the counts would tick the
    // box while listed rows are unticked, when projects hidden by the search are picked.
    m_selectAllChecked = !m_displayed.isEmpty()
        && std::all_of(m_displayed.cbegin(), m_displayed.cend(),
            [this](int index) { return isSelected(index); });
    refresh();
}

void CustomAlertDialog::create()
{
    // Both the grey button and the Enter key get here with nothing picked, so an empty selection
    // is stopped at this point. The signal carries no expiry; a receiver that wants it reads
    // expiryDays() while the dialog still exists.
    if (m_selected.isEmpty())
        return;
    emit accepted(selectedProjects());
}

// Whether the item has data decides, not its value: "Never" holds 0 and returns 0, while "Server
// default" holds an invalid variant and returns nothing.
std::optional<int> CustomAlertDialog::expiryDays() const
{
    const QVariant days = m_expiry->currentData();
    return days.isValid() ? std::optional<int>(days.toInt()) : std::nullopt;
}

// findData gives -1 for a number of days that is not on offer, and the max turns that into entry
// 0: 30 selects "In 30 days", 45 falls back to "Server default".
void CustomAlertDialog::setExpiryDays(std::optional<int> days)
{
    const int index = days ? m_expiry->findData(*days) : 0;
    m_expiry->setCurrentIndex(std::max(0, index));
}

// 0 gives "Create Link ", 1 gives "Create Link For 1 Project" and 3 gives "Create Link For 3
// Projects".
QString CustomAlertDialog::createButtonLabel(qsizetype selectedCount)
{
    // The blank after "Create Link" is part of the label even with nothing picked.
    QString label = QStringLiteral("Create Link ");
    if (selectedCount > 0) {
        label += QStringLiteral("For ") + QString::number(selectedCount)
            + QStringLiteral(" Project") + (selectedCount >= 2 ? QStringLiteral("s") : QString());
    }
    return label;
}

void CustomAlertDialog::setWindowWidth(int width)
{
    m_grid->setWindowWidth(width);
}

void CustomAlertDialog::setThumbnailLoader(ThumbnailLoader loader)
{
    m_grid->setThumbnailLoader(std::move(loader));
}

// Copies the state to the widgets; code that changes the picks or the listed rows must end here.
// The cast holds because the constructor only ever puts a PickerCreateButton in m_create. The grid
// reads the ticks through its callback, so it needs a repaint to show new ones.
void CustomAlertDialog::refresh()
{
    m_selectAll->setChecked(m_selectAllChecked);
    m_list->setCurrentWidget(m_displayed.isEmpty() ? static_cast<QWidget *>(m_noResults) : m_grid);
    auto *create = static_cast<PickerCreateButton *>(m_create);
    create->setText(createButtonLabel(m_selected.size()));
    create->setActive(!m_selected.isEmpty());
    create->updateGeometry();
    m_grid->viewport()->update();
}

// Sees the keys that the focused child did not accept. That is why PickerCreateButton ignores
// Enter, and why Up leads back to the search field only when the grid passes it on.
void CustomAlertDialog::keyPressEvent(QKeyEvent *event)
{
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        create();
        return;
    }
    if (event->key() == Qt::Key_Down && m_search->hasFocus() && !m_displayed.isEmpty()) {
        m_grid->setFocus(Qt::TabFocusReason);
        return;
    }
    if (event->key() == Qt::Key_Up && m_grid->hasFocus()) {
        m_search->setFocus(Qt::BacktabFocusReason);
        return;
    }
    // Typing anywhere in the picker searches.
    if (plain && !event->text().isEmpty() && event->text().at(0).isPrint() && !m_search->hasFocus()
        && event->key() != Qt::Key_Space) {
        // Unlike a Tab reason, this one does not select the text already in the field, so the
        // typed character is added to the search instead of replacing it. insert() emits
        // textChanged, which runs the filter.
        m_search->setFocus(Qt::OtherFocusReason);
        m_search->insert(event->text());
        return;
    }
    event->ignore();
}

void CustomAlertDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

CustomAlertDialog *openCustomAlertDialog(QWidget *screen, QList<Project> projects,
    ThumbnailLoader loader, std::function<void(std::optional<QList<Project>>)> done)
{
    auto *dialog = new CustomAlertDialog(std::move(projects));
    // An empty loader leaves the default one from the constructor in place.
    if (loader)
        dialog->setThumbnailLoader(std::move(loader));
    auto *overlay = new ModalOverlay(screen);
    overlay->setObjectName(QStringLiteral("linkDialogOverlay"));
    // The grid is told the full window width, not the dialog's own. The dialog takes 70% of the
    // width and 80% of the height: a window of 1000 by 800 gives 700 by 640.
    overlay->setDialog(dialog, ModalOverlay::centred(screen, [dialog](QSize window) {
        dialog->setWindowWidth(window.width());
        return QSize(qRound(window.width() * 0.7), qRound(window.height() * 0.8));
    }));
    // Shared, because the handlers below are separate copies of their lambdas: once one of them
    // has emptied the function, the others must see it empty for done to run just once.
    auto finish
        = std::make_shared<std::function<void(std::optional<QList<Project>>)>>(std::move(done));
    const auto end = [overlay, finish](std::optional<QList<Project>> result) {
        if (!*finish)
            return;
        // The function is taken out before the overlay closes, so a dismissed signal during
        // close() finds nothing to call. The callback is a local, so it can run after close()
        // without touching the overlay, and may itself open another dialog.
        const auto callback = std::exchange(*finish, {});
        overlay->close();
        callback(std::move(result));
    };
    QObject::connect(dialog, &CustomAlertDialog::accepted, overlay,
        [end](const QList<Project> &selected) { end(selected); });
    QObject::connect(dialog, &CustomAlertDialog::rejected, overlay, [end] { end(std::nullopt); });
    // The overlay is already going away here, so this reports the empty result without calling
    // close().
    QObject::connect(overlay, &ModalOverlay::dismissed, overlay, [finish] {
        if (const auto callback = std::exchange(*finish, {}))
            callback(std::nullopt);
    });
    return dialog;
}

} // namespace vellora
