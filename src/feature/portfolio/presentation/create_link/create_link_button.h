#pragma once

#include "feature/portfolio/presentation/bloc/link_dialog_presenter.h"
#include "feature/portfolio/presentation/bloc/project_state.h"
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"
#include "feature/portfolio/presentation/create_link/thumbnail_loader.h"

#include <QAbstractButton>
#include <QPointer>
#include <memory>
#include <optional>

namespace vellora {

class ProjectBloc;

// The "Create Link" button of the project page's top bar. Give it the application's
// ProjectBloc and the page; put it in the top bar between the syncing indicator and the
// menu:
//
//   auto *button = new CreateLinkButton(bloc, page);
//   topBarLayout->addWidget(button);
//
// It is enabled while the page shows projects (ProjectLoaded, or a ProjectFiltered with
// at least one match), and redraws from the previous and the new state as the page's body
// does (see shouldRedraw). A tap:
//
//   picker over the page (the projects the grid shows)
//     ├─ closed, dismissed, Escape, or nothing picked ─► nothing more
//     └─ "Create Link For N Projects" ─► onLinkGenerate(page, uniqueIds in picking order)
//          ├─ success ─► LinkDetailsDialog over the page, then the list reloads
//          └─ anything else ─► nothing
class CreateLinkButton final : public QAbstractButton
{
    Q_OBJECT

public:
    CreateLinkButton(std::shared_ptr<ProjectBloc> bloc, QWidget *page, QWidget *parent = nullptr);
    ~CreateLinkButton() override;

    // The projects the picker offers for a state: the matches of a ProjectFiltered, the
    // projects of a ProjectLoaded, none for any other state.
    static QList<Project> candidatesOf(const std::shared_ptr<const ProjectState> &state);
    // Whether the button redraws when the state goes from previous to next.
    static bool shouldRedraw(const std::shared_ptr<const ProjectState> &previous,
        const std::shared_ptr<const ProjectState> &next);

    // The state the button was last drawn from, and its candidates.
    std::shared_ptr<const ProjectState> drawnState() const { return m_drawn; }
    QList<Project> candidates() const { return m_candidates; }
    // The picker while it is open, else null.
    CustomAlertDialog *picker() const { return m_picker; }

    void setThumbnailLoader(ThumbnailLoader loader);

    QSize sizeHint() const override;
    QColor labelColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onStateChanged();
    void redraw(std::shared_ptr<const ProjectState> state);
    void openPicker();
    void onPicked(const QList<Project> &chosen, std::optional<int> expiryDays = std::nullopt);

    std::shared_ptr<ProjectBloc> m_bloc;
    QPointer<QWidget> m_page;
    ThumbnailLoader m_loader;
    std::shared_ptr<const ProjectState> m_previous;
    std::shared_ptr<const ProjectState> m_drawn;
    QList<Project> m_candidates;
    QPointer<CustomAlertDialog> m_picker;
};

// Shows a new link in LinkDetailsDialog over the page that asked for it. Set it on the
// application's ProjectBloc at start-up.
class LinkDetailsPresenter final : public LinkDialogPresenter
{
public:
    void showLinkDialog(QObject *page, const QString &link) override;
};

} // namespace vellora
