#pragma once

#include "feature/portfolio/domain/project.h"
#include "feature/portfolio/presentation/create_link/thumbnail_loader.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace vellora {

class LinkCheckBox;
class LinkIconButton;
class ProjectRowGrid;

// The link picker: the projects to choose from, a search by name, "Select All", and the
// create button. It ends with accepted(selectedProjects) or rejected(); whoever shows it
// closes it.
//
// A project is selected by identity (its entry in the input list), so two projects with
// the same name are picked apart. The selection keeps the order of picking and survives
// searches that hide picked projects.
//
// Keys: typing goes to the search field, Down moves into the rows, arrows move between
// them and Space ticks one, Enter creates, Escape cancels (through the overlay).
class CustomAlertDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit CustomAlertDialog(QList<Project> projects, QWidget *parent = nullptr);
    ~CustomAlertDialog() override;

    const QList<Project> &projects() const { return m_projects; }
    QList<Project> displayedProjects() const;
    QList<Project> selectedProjects() const;
    // The same, as indices into projects().
    QList<int> displayedIndices() const { return m_displayed; }
    QList<int> selectedIndices() const { return m_selected; }
    bool selectAllChecked() const { return m_selectAllChecked; }
    QString searchText() const;

    void filterProjects(const QString &text);
    void toggleSelectAll(bool checked);
    // A tap on a row: picks the project, or drops it when it is picked.
    void toggleProject(int inputIndex);
    // A change of a row's check box.
    void setProjectChecked(int inputIndex, bool checked);
    // The create button: accepted(selectedProjects) unless nothing is picked.
    void create();

    // The expiry chosen for the new link: nothing for the server's own default, 0 for
    // never, else a number of days.
    std::optional<int> expiryDays() const;
    void setExpiryDays(std::optional<int> days);
    QComboBox *expiryBox() const { return m_expiry; }

    // "Create Link", then "For N Project(s)" when something is picked.
    static QString createButtonLabel(qsizetype selectedCount);

    // The window's logical width (sets the grid's columns).
    void setWindowWidth(int width);
    void setThumbnailLoader(ThumbnailLoader loader);

    QLineEdit *searchField() const { return m_search; }
    LinkCheckBox *selectAllBox() const { return m_selectAll; }
    ProjectRowGrid *grid() const { return m_grid; }
    QLabel *noResultsLabel() const { return m_noResults; }
    QAbstractButton *createButton() const { return m_create; }
    LinkIconButton *closeButton() const { return m_close; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *instructionLabel() const { return m_instruction; }

signals:
    void accepted(const QList<Project> &selectedProjects);
    void rejected();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void afterSelectionChange();
    void refresh();
    bool isSelected(int inputIndex) const { return m_isSelected[size_t(inputIndex)] != 0; }
    void setSelection(QList<int> indices);

    const QList<Project> m_projects;
    QList<int> m_displayed;
    // The picks in the order of picking, and per input index whether it is picked: a list
    // of 100,000 projects is looked up once per row, so membership must not be a search.
    QList<int> m_selected;
    std::vector<char> m_isSelected;
    bool m_selectAllChecked = false;

    QLabel *m_title;
    LinkIconButton *m_close;
    QLabel *m_instruction;
    QLineEdit *m_search;
    LinkCheckBox *m_selectAll;
    QStackedWidget *m_list;
    ProjectRowGrid *m_grid;
    QLabel *m_noResults;
    QComboBox *m_expiry;
    QAbstractButton *m_create;
};

// Opens the picker over screen (the project page), sized from the window, and returns at
// once. done runs once with the picked projects, or with nothing when the picker is
// closed, dismissed or Escape is pressed; it does not run when screen goes away first.
CustomAlertDialog *openCustomAlertDialog(QWidget *screen, QList<Project> projects,
    ThumbnailLoader loader, std::function<void(std::optional<QList<Project>>)> done);

} // namespace vellora
