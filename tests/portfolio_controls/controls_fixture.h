/*
 * Gives tests a whole portfolio stack without a server: projects kept in a list, the use cases and
 * bloc over it, and a card fed from the bloc's states. A test fills the repository's list, sends a
 * fetch to the bloc and waits for the card's inputs. Favourite writes travel the other way and are
 * both logged and applied to the list, so the next fetch returns them.
 */
#pragma once

#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/project_repository.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "widgets/network_image/image_loader.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace vellora::test {

// Projects in memory; favourite writes succeed and are noted.
class MemoryProjectRepository final : public ProjectRepository
{
public:
    QList<Project> projects;
    QStringList toggled;

    // Both flags are ignored: a fetch gives the list as it stands at that moment.
    QCoro::Task<Result<ProjectDataModel>> fetchProject(bool, bool) override
    {
        // Built apart from co_return: g++ 12 frees a braced temporary there twice.
        co_return model();
    }

    ProjectDataModel model() const
    {
        ProjectDataModel result;
        result.projects = projects;
        return result;
    }
    QCoro::Task<Done> toggleFavorite(QString, QString projectName, bool isFavorite) override
    {
        mark(projectName, isFavorite);
        co_return Done {};
    }

    // Logs "a+" or "a-" in call order, then changes every project of that name. An unknown name is
    // logged and changes nothing else.
    void mark(const QString &projectName, bool isFavorite)
    {
        toggled.append(projectName + (isFavorite ? u"+"_qs : u"-"_qs));
        for (qsizetype i = 0; i < projects.size(); ++i) {
            if (projects.at(i).projectName == projectName)
                projects[i] = projects.at(i).copyWith(isFavorite);
        }
    }
};

inline Project sampleProject(const QString &name, const QString &domain = u"Banking"_qs,
    const QString &category = u"Web, Android"_qs, const QString &technology = u"Flutter"_qs,
    bool isFavorite = false)
{
    Project p;
    p.projectName = name;
    p.uniqueId = u"id-"_qs + name;
    p.domain = domain;
    p.category = category;
    p.technologyFrontEnd = technology;
    p.description = u"a project called "_qs + name;
    p.isFavorite = isFavorite;
    return p;
}

// A bloc over memory projects and a card wired as the project page wires it: every
// Loaded or Filtered state becomes the card's inputs.
struct CardFixture
{
    CardFixture()
        : repository(std::make_shared<MemoryProjectRepository>())
        , bloc(std::make_shared<FetchProjectUseCase>(repository),
              std::make_shared<FavoriteProjectUseCase>(repository))
        , images(ImageLoader::Options { cacheDir.path() })
        , card(bloc, images)
    {
        // With the card as context, the connection ends when the card does. A state that gives no
        // inputs, such as syncing, leaves the card on its last ones.
        QObject::connect(&bloc, &ProjectBloc::stateChanged, &card, [this] {
            if (auto inputs = ProjectCardInputs::from(bloc.state()))
                card.setInputs(std::move(*inputs));
        });
    }

    std::shared_ptr<MemoryProjectRepository> repository;
    ProjectBloc bloc;
    // Declared before images, whose constructor reads its path, and so destroyed after it.
    QTemporaryDir cacheDir;
    ImageLoader images;
    ProjectCard card;
};

} // namespace vellora::test
