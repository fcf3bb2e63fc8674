/*
 * Offers the projects of the current bloc state for a shareable link. Each state change passes
 * through shouldRedraw, and an accepted state replaces the candidates, which also decide whether
 * the button is enabled. A click opens one picker over the page; its result returns through a
 * callback, and the chosen ids go to the bloc together with the expiry. The presenter at the end
 * shows a finished link over a page widget.
 */
#include "feature/portfolio/presentation/create_link/create_link_button.h"

#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"
#include "feature/portfolio/presentation/create_link/link_details_dialog.h"
#include "feature/portfolio/presentation/create_link/link_style.h"

#include <QLoggingCategory>
#include <QPainter>

namespace vellora {

namespace {

Q_LOGGING_CATEGORY(lcLinks, "vellora.portfolio.links")

constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 6;

// Lists that are the same list object: sharing one buffer, or both empty.
bool sameListObject(const QList<Project> &a, const QList<Project> &b)
{
    // Comparing buffer addresses costs the same for any length, but equal projects held in two
    // separate buffers count as different lists. constData is used because it never detaches a
    // shared list.
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

} // namespace

CreateLinkButton::CreateLinkButton(
    std::shared_ptr<ProjectBloc> bloc, QWidget *page, QWidget *parent)
    : QAbstractButton(parent)
    , m_bloc(std::move(bloc))
    , m_page(page)
    , m_loader(defaultThumbnailLoader())
{
    setObjectName(QStringLiteral("createLinkButton"));
    setText(QStringLiteral("Create Link"));
    setFont(LinkFonts::topBarButton());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &CreateLinkButton::openPicker);
    connect(m_bloc.get(), &BlocBase::stateChanged, this, &CreateLinkButton::onStateChanged);
    // The signal reports only later changes, so the present state is taken and drawn here; it is
    // also what the first change is compared with.
    m_previous = m_bloc->state();
    redraw(m_previous);
}

CreateLinkButton::~CreateLinkButton() = default;

// A filtered state offers only the projects that pass its filter, not its full list. States of
// other kinds give an empty list, which disables the button.
QList<Project> CreateLinkButton::candidatesOf(const std::shared_ptr<const ProjectState> &state)
{
    if (auto filtered = stateAs<ProjectFiltered>(state))
        return filtered->filteredProjects;
    if (auto loaded = stateAs<ProjectLoaded>(state))
        return loaded->projects;
    return {};
}

bool CreateLinkButton::shouldRedraw(const std::shared_ptr<const ProjectState> &previous,
    const std::shared_ptr<const ProjectState> &next)
{
    if (stateAs<ProjectSyncingState>(next))
        return true;
    if (auto now = stateAs<ProjectFiltered>(next)) {
        if (auto before = stateAs<ProjectFiltered>(previous))
            return !sameListObject(before->allProjects, now->allProjects);
    }
    // An error has no candidates, so after a first error the button is already disabled and a
    // second one changes nothing.
    if (stateAs<ProjectError>(next) && stateAs<ProjectError>(previous))
        return false;
    if (auto now = stateAs<ProjectLoaded>(next)) {
        if (auto before = stateAs<ProjectLoaded>(previous))
            return projectListsDiffer(before->projects, now->projects);
    }
    // Reached mostly when the kind of state changes, such as loaded to filtered. This compares
    // pointers, so two separately made states differ even with equal contents.
    return previous != next;
}

void CreateLinkButton::setThumbnailLoader(ThumbnailLoader loader)
{
    m_loader = std::move(loader);
}

void CreateLinkButton::onStateChanged()
{
    const std::shared_ptr<const ProjectState> next = m_bloc->state();
    // m_previous moves on with every state, drawn or not, so the comparison is between
    // neighbouring states and not with the one held in m_drawn.
    const std::shared_ptr<const ProjectState> previous = std::exchange(m_previous, next);
    if (shouldRedraw(previous, next))
        redraw(next);
}

void CreateLinkButton::redraw(std::shared_ptr<const ProjectState> state)
{
    m_drawn = std::move(state);
    m_candidates = candidatesOf(m_drawn);
    // No candidates: a synchronisation, a load, an error, or a filter that matches nothing.
    setEnabled(!m_candidates.isEmpty());
    update();
}

void CreateLinkButton::openPicker()
{
    // A picker that is still open blocks a second one; the callback below clears m_picker to allow
    // the next.
    if (m_candidates.isEmpty() || !m_page || m_picker)
        return;
    // The callback may run after the button is gone, so it holds a guarded pointer and does
    // nothing once that is null.
    const QPointer<CreateLinkButton> self(this);
    m_picker = openCustomAlertDialog(
        m_page, m_candidates, m_loader, [self](std::optional<QList<Project>> chosen) {
            if (!self)
                return;
            // The expiry lives in the picker, so it has to be read before m_picker is cleared on
            // the next line.
            const auto expiry = self->m_picker ? self->m_picker->expiryDays() : std::nullopt;
            self->m_picker = nullptr;
            if (chosen)
                self->onPicked(*chosen, expiry);
        });
}

// Closing the picker without a result never gets here, while an empty choice does and is dropped.
// The names serve only the log; the bloc receives the ids.
void CreateLinkButton::onPicked(const QList<Project> &chosen, std::optional<int> expiryDays)
{
    if (chosen.isEmpty() || !m_page)
        return;
    QStringList ids;
    QStringList names;
    for (const Project &project : chosen) {
        ids.append(project.uniqueId);
        names.append(project.projectName);
    }
    qCInfo(lcLinks).noquote() << "Selected projects:" << names.join(u", "_qs);
    // Started and not awaited: the link reaches the user through its own dialog.
    m_bloc->onLinkGenerate(m_page, ids, expiryDays);
}

// The size policy is fixed, so this is the size a layout gives the button: a label 80 wide and 16
// high makes it 108 by 28.
QSize CreateLinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 2 * horizontalPadding,
        metrics.height() + 2 * verticalPadding);
}

QColor CreateLinkButton::labelColor() const
{
    if (isEnabled())
        return Qt::white;
    QColor grey(0x9E, 0x9E, 0x9E);
    grey.setAlphaF(0.6f);
    return grey;
}

void CreateLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hasFocus() ? LinkColors::focusRing() : QColor(Qt::white), 1));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half a pixel puts the 1-pixel outline on whole pixels, which keeps its straight
    // edges sharp and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setPen(labelColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void LinkDetailsPresenter::showLinkDialog(QObject *page, const QString &link)
{
    // The cast gives null both for a null page and for an object that is not a widget; either way
    // the link is not shown and a warning is logged.
    if (auto *screen = qobject_cast<QWidget *>(page))
        showLinkDetailsDialog(screen, link);
    else
        qCWarning(lcLinks) << "No page to show the new link over";
}

} // namespace vellora
