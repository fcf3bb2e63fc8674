/*
 * Builds changed copies of states, leaving the originals as they were, and decides whether two
 * project lists differ enough to redraw.
 */
#include "feature/portfolio/presentation/bloc/project_state.h"

namespace vellora {

ProjectLoaded ProjectLoaded::copyWith(QList<Project> newProjects) const
{
    return { std::move(newProjects), domains, platforms, technologies, isNewDataFound };
}

ProjectFiltered ProjectFiltered::copyWith(
    QList<Project> newFilteredProjects, QList<Project> newAllProjects) const
{
    // The aggregate's field order puts the full list first, while the parameters take the filtered
    // list first.
    return { std::move(newAllProjects), std::move(newFilteredProjects), domains, platforms,
        technologies, domain, platform, technology, isFavSelected };
}

bool projectListsDiffer(const QList<Project> &before, const QList<Project> &after)
{
    if (before.size() != after.size())
        return true;
    if (before.constData() == after.constData())
        return false;
    return before != after;
}

} // namespace vellora
