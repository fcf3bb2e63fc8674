/*
 * Holds the project list and serves it to generic views and screen readers as a flat model.
 * setProjects swaps the whole list and picks the signal to send by comparing lengths; data derives
 * its answers from the stored project.
 */
#include "feature/portfolio/presentation/controls/project_list_model.h"

#include "core/text_utils.h"

namespace vellora {

void ProjectListModel::setProjects(QList<Project> projects)
{
    // An empty list goes through the reset even when the old one was empty too, because index(-1)
    // would give dataChanged an invalid range.
    if (projects.size() == m_projects.size() && !projects.isEmpty()) {
        m_projects = std::move(projects);
        // No roles are named, so views treat all of them as changed.
        emit dataChanged(index(0), index(int(m_projects.size()) - 1));
        return;
    }
    beginResetModel();
    m_projects = std::move(projects);
    endResetModel();
}

int ProjectListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_projects.size());
}

QVariant ProjectListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_projects.size())
        return {};
    const Project &p = m_projects.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return capitalize(p.projectName);
    case Qt::AccessibleDescriptionRole:
        return p.isFavorite ? tr("Favourite, on") : tr("Favourite, off");
    case Qt::CheckStateRole:
        return p.isFavorite ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole:
        return capitalize(p.projectName);
    default:
        return {};
    }
}

Qt::ItemFlags ProjectListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
        | Qt::ItemNeverHasChildren;
}

} // namespace vellora
