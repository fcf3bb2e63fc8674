/*
 * Gives the portfolio tests a scripted server, throwaway storage and ready-made server JSON.
 * Repositories built by the factory share one FakeServer, note their requests on it and read their
 * answers from it, so a test steers and inspects the traffic in one place. The fixtures block
 * until their coroutines finish, so store and preferences can be used as soon as a constructor or
 * put() returns.
 */
#include "portfolio_fakes.h"

#include <QCoro/QCoroSignal>
#include <QTest>

namespace vellora::test {

std::function<std::unique_ptr<ProjectApiRepository>()> FakeServer::factory()
{
    // The repositories do not own the server: the QPointer turns null when the test destroys it.
    return
        [server = QPointer<FakeServer>(this)] { return std::make_unique<FakeProjectApi>(server); };
}

FakeProjectApi::FakeProjectApi(QPointer<FakeServer> server)
    : m_server(std::move(server))
{
}

QCoro::Task<std::optional<Json>> FakeProjectApi::fetchDataApi(Json body, QString url)
{
    // This copy lives in the coroutine frame, so the steps after the wait do not touch the
    // repository object, which may be gone by then.
    QPointer<FakeServer> server = m_server;
    server->listingBodies.append(body);
    server->listingUrls.append(url);
    // Checked once per request: clearing holdListing later does not free a call that already
    // waits; that still takes release().
    if (server->holdListing)
        co_await qCoro(server.data(), &FakeServer::released);
    if (!server)
        co_return std::nullopt;
    ++server->listingsAnswered;
    // The answer is picked after the wait, so a test may still set it while the request is held.
    co_return server->answerFor ? server->answerFor(body) : server->listingAnswer;
}

QCoro::Task<std::optional<AllProjectsResponse>> FakeProjectApi::fetchListing(Json body, QString url)
{
    const std::optional<Json> answer = co_await fetchDataApi(std::move(body), std::move(url));
    if (!answer)
        co_return std::nullopt;
    co_return AllProjectsResponse::fromJson(*answer);
}

QCoro::Task<std::optional<Json>> FakeProjectApi::getLinkApi(Json body)
{
    m_server->linkBodies.append(body);
    co_return m_server->linkAnswer;
}

StoreFixture::StoreFixture()
    : store(dir.path())
{
    auto opened = store.openBox(QStringLiteral("projects"));
    if (!opened)
        qFatal("cannot open the test box: %s", qPrintable(opened.error().message));
    box = *opened;
    service = std::make_shared<ProjectStoreService>(box);
}

void StoreFixture::put(const Json &map) const
{
    QCoro::waitFor(service->storeOrUpdateProjects(map));
}

PreferencesFixture::PreferencesFixture()
{
    PreferenceUtils::reset();
    const QString path = dir.filePath(QStringLiteral("preferences.ini"));
    // The path is captured by value because the backend may open settings after this constructor
    // has returned.
    PreferenceUtils::setBackend(
        { [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); },
            std::make_shared<MemoryCredentialStore>() });
    QCoro::waitFor(PreferenceUtils::init());
}

PreferencesFixture::~PreferencesFixture()
{
    PreferenceUtils::reset();
}

Json titles(const QStringList &names)
{
    Json list = Json::array();
    // Numbering restarts with each call: { "Web", "iOS" } gives t1 and t2, and the next list
    // begins at t1 again.
    int n = 0;
    for (const QString &name : names)
        list.push_back(
            { { "_id", "t" + std::to_string(++n) }, { "title", toStdString(name) }, { "__v", 0 } });
    return list;
}

Json serverProject(const std::optional<QString> &id, const QString &name,
    const QStringList &domains, const QStringList &platforms, const QStringList &technologies)
{
    Json project = Json::object();
    // Without an id the key is left out altogether, not sent as null.
    if (id)
        project["_id"] = toStdString(*id);
    project["name"] = toStdString(name);
    project["domainId"] = titles(domains);
    project["platformId"] = titles(platforms);
    project["technologyId"] = titles(technologies);
    return project;
}

Json listingAnswer(
    const Json &projects, std::optional<qint64> lastSyncTime, std::optional<QString> logo)
{
    Json organization = { { "_id", "org-1" }, { "name", "Acme" } };
    if (logo)
        organization["logo"] = toStdString(*logo);
    if (lastSyncTime)
        organization["lastSyncTime"] = *lastSyncTime;
    return { { "message", "Projects found" }, { "success", true },
        { "data", { { "projects", projects }, { "organizationDetails", organization } } } };
}

} // namespace vellora::test
