#include "app/server_reactions.h"
#include "app/start_up.h"
#include "core/pinned_media.h"
#include "core/service_locator.h"
#include "feature/login/login_api_repository.h"
#include "feature/login/login_bloc.h"
#include "feature/offline/data/offline_pack.h"
#include "feature/offline/domain/sync_status.h"
#include "feature/portfolio/data/link_repository_impl.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/data/project_store_service.h"
#include "feature/portfolio/data/sign_in_listing.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/generate_link_use_case.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/create_link/create_link_button.h"
#include "feature/presenter/pitch_list_book.h"
#include "feature/presenter/pitch_list_store_service.h"
#include "local_store/preference_utils.h"
#include "store/key_value_store.h"
#include "widgets/network_image/image_loader.h"

#include <QSettings>
#include <QStandardPaths>

namespace vellora {

namespace {
const QString projectsBoxName = QStringLiteral("projectsBox");
const QString pitchListsBoxName = QStringLiteral("pitchListsBox");
} // namespace

KeyValueStore &keyValueStore()
{
    // Built on the first call and kept until the program exits, so all callers share one store.
    static KeyValueStore store;
    return store;
}

QString documentsDirectory()
{
    // An unset variable and one set to nothing both read as empty, so either falls back to the
    // standard location.
    const QString overridden = qEnvironmentVariable("VELLORA_DOCUMENTS_DIR");
    return overridden.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        : overridden;
}

QString offlineDirectory()
{
    const QString overridden = qEnvironmentVariable("VELLORA_OFFLINE_DIR");
    return overridden.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + u"/offline"_qs
        : overridden;
}

namespace {
// The pack follows every list the portfolio shows, so that a sync updates it.
void followProjectList(ProjectBloc &bloc, std::weak_ptr<OfflinePack> pack)
{
    auto last = std::make_shared<QList<Project>>();
    QObject::connect(&bloc, &BlocBase::stateChanged, &bloc, [&bloc, pack, last] {
        const auto state = bloc.state();
        const QList<Project> *projects = nullptr;
        if (const auto loaded = stateAs<ProjectLoaded>(state))
            projects = &loaded->projects;
        else if (const auto filtered = stateAs<ProjectFiltered>(state))
            projects = &filtered->allProjects;
        const auto alive = pack.lock();
        // A filter hands the same list on: nothing to compare.
        if (!projects || !alive || projects->constData() == last->constData())
            return;
        *last = *projects;
        // The logo that the list came with (sign-in and sync store it before the list).
        const QString logo
            = PreferenceUtils::getString(PreferenceKeys::orgLogo).value_or(QString());
        alive->setAccountFiles(logo.isEmpty() ? QList<QUrl> {} : QList<QUrl> { QUrl(logo) });
        alive->setProjects(*projects);
    });
}
} // namespace

QCoro::Task<std::expected<void, QString>> setupLocator()
{
    installServiceReactions(NetworkApiService::instance());
    const QString documents = documentsDirectory();
    if (documents.isEmpty())
        co_return std::unexpected(QStringLiteral("No documents folder to keep the projects in."));
    keyValueStore().setHomeDirectory(documents);
    auto opened = keyValueStore().openBox(QStringLiteral("projects"));
    if (!opened) {
        if (opened.error().kind == StoreErrorKind::AlreadyLocked)
            co_return std::unexpected(QStringLiteral("Vellora is already running."));
        co_return std::unexpected(
            QStringLiteral("Could not open the project store: ") + opened.error().message);
    }

    // The pitch lists have a box of their own: the project box is emptied at every
    // sign-in, and a store written before pitch lists existed simply has no such file yet.
    auto pitchLists = keyValueStore().openBox(QStringLiteral("pitchlists"));
    if (!pitchLists)
        co_return std::unexpected(
            QStringLiteral("Could not open the pitch list store: ") + pitchLists.error().message);

    ServiceLocator &locator = serviceLocator();
    locator.registerLazySingleton<Box>([box = *opened] { return box; }, projectsBoxName);
    locator.registerLazySingleton<Box>([box = *pitchLists] { return box; }, pitchListsBoxName);
    locator.registerLazySingleton<PitchListStoreService>([&locator] {
        return std::make_shared<PitchListStoreService>(locator.get<Box>(pitchListsBoxName));
    });
    locator.registerLazySingleton<PitchListBook>([&locator] {
        return std::make_shared<PitchListBook>(locator.get<PitchListStoreService>(),
            [] { return PreferenceUtils::getString(PreferenceKeys::email).value_or(QString()); });
    });
    // A new service per request, each a copy of the first: they share the box's one writer.
    locator.registerLazySingleton<ProjectStoreService>(
        [&locator] {
            return std::make_shared<ProjectStoreService>(locator.get<Box>(projectsBoxName));
        },
        projectsBoxName);
    locator.registerFactory<ProjectStoreService>([&locator] {
        return std::make_shared<ProjectStoreService>(
            *locator.get<ProjectStoreService>(projectsBoxName));
    });
    // The listing a sign-in brought, for the loads that follow it within moments. Sign-in
    // and logout both empty the project box, which ends its session.
    locator.registerLazySingleton<SignInListing>([&locator] {
        return std::make_shared<SignInListing>(
            [store = locator.get<ProjectStoreService>()] { return store->session(); });
    });
    locator.registerFactory<ProjectDataSource>([&locator] {
        auto source = std::make_shared<ProjectDataSourceImpl>(locator.get<ProjectStoreService>());
        source->setSignInListing(locator.get<SignInListing>());
        source->setSyncReport(ProjectDataSourceImpl::SyncReport::to(SyncTracker::instance()));
        return source;
    });
    locator.registerFactory<ProjectRepository>([&locator] {
        return std::make_shared<ProjectRepositoryImpl>(locator.get<ProjectDataSource>());
    });
    locator.registerFactory<FetchProjectUseCase>([&locator] {
        return std::make_shared<FetchProjectUseCase>(locator.get<ProjectRepository>());
    });
    locator.registerFactory<FavoriteProjectUseCase>([&locator] {
        return std::make_shared<FavoriteProjectUseCase>(locator.get<ProjectRepository>());
    });
    locator.registerLazySingleton<ProjectBloc>([&locator] {
        auto bloc = std::make_shared<ProjectBloc>(
            locator.get<FetchProjectUseCase>(), locator.get<FavoriteProjectUseCase>());
        // Sign-in and logout both empty the project box.
        bloc->setSessionProbe(
            [store = locator.get<ProjectStoreService>()] { return store->session(); });
        // A new link shows in its dialog over the page that asked for it.
        bloc->setLinkDialogPresenter(std::make_shared<LinkDetailsPresenter>());
        bloc->setGenerateLinkUseCase(
            std::make_shared<GenerateLinkUseCase>(std::make_shared<LinkRepositoryImpl>()));
        return bloc;
    });
    locator.registerLazySingleton<LoginApiRepository>(
        [] { return std::make_shared<LoginApiRepository>(); });
    locator.registerLazySingleton<LoginBloc>([&locator] {
        auto loginApi = locator.get<LoginApiRepository>();
        auto bloc
            = std::make_shared<LoginBloc>(locator.get<ProjectStoreService>(), std::move(loginApi));
        bloc->setListingSink([listing = locator.get<SignInListing>()](
                                 std::shared_ptr<const AllProjectsResponse> answer) {
            listing->keep(std::move(answer));
        });
        return bloc;
    });
    // One image loader for every screen, so that they share its caches.
    locator.registerLazySingleton<ImageLoader>([] {
        ImageLoader::Options options;
        const qint64 limit = QSettings().value(storageCacheLimitKey(), 0).toLongLong();
        if (limit > 0)
            options.diskCacheBytes = limit;
        return std::make_shared<ImageLoader>(options);
    });
    locator.registerLazySingleton<OfflinePack>([] {
        auto pack = std::make_shared<OfflinePack>(offlineDirectory());
        pack->setLimitBytes(QSettings().value(storagePackLimitKey(), 0).toLongLong());
        return pack;
    });
    auto pack = locator.get<OfflinePack>();
    setPinnedMedia(pack);
    followProjectList(*locator.get<ProjectBloc>(), pack);
    // Logging out (or being sent back to sign-in) takes the account's media and its last
    // sign-in listing with it.
    PreferenceUtils::addClearListener(
        [pack = std::weak_ptr<OfflinePack>(pack),
            images = std::weak_ptr<ImageLoader>(locator.get<ImageLoader>()),
            listing = std::weak_ptr<SignInListing>(locator.get<SignInListing>())] {
            if (const auto alive = listing.lock())
                alive->drop();
            if (const auto alive = pack.lock()) {
                if (auto cleared = alive->clear(); !cleared)
                    qWarning("offline pack: %s", qPrintable(cleared.error()));
            }
            if (const auto alive = images.lock())
                alive->clearCaches();
        });
    co_return std::expected<void, QString> {};
}

} // namespace vellora
