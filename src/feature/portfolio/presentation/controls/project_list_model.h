#pragma once

#include "feature/portfolio/domain/project.h"

#include <QAbstractListModel>
#include <QList>

namespace vellora {

// The projects the grid shows. Readers that paint use project(row) directly; the roles
// serve accessibility and generic views.
class ProjectListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // A list of the same length replaces the rows in place (the view keeps its scroll
    // position and focus); any other list resets the model.
    void setProjects(QList<Project> projects);
    const QList<Project> &projects() const { return m_projects; }
    const Project &project(int row) const { return m_projects.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<Project> m_projects;
};

} // namespace vellora
