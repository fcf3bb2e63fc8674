#pragma once

#include "base/json.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "feature/portfolio/data/project_store_service.h"
#include "local_store/preference_utils.h"
#include "store/key_value_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace vellora::test {

// Stands in for the portfolio server behind every ProjectApiRepository its factory makes.
// With holdListing set, listing answers wait until release() is called.
class FakeServer final : public QObject
{
    Q_OBJECT

public:
    std::optional<Json> listingAnswer;
    std::optional<Json> linkAnswer;
    // When set, answers each listing request in place of listingAnswer.
    std::function<std::optional<Json>(const Json &body)> answerFor;
    bool holdListing = false;
    int listingsAnswered = 0;

    QList<Json> listingBodies;
    QStringList listingUrls;
    QList<Json> linkBodies;

    std::function<std::unique_ptr<ProjectApiRepository>()> factory();
    void release() { emit released(); }

signals:
    void released();
};

class FakeProjectApi final : public ProjectApiRepository
{
public:
    explicit FakeProjectApi(QPointer<FakeServer> server);

    QCoro::Task<std::optional<Json>> fetchDataApi(Json body, QString url) override;
    QCoro::Task<std::optional<AllProjectsResponse>> fetchListing(Json body, QString url) override;
    QCoro::Task<std::optional<Json>> getLinkApi(Json body) override;

private:
    QPointer<FakeServer> m_server;
};

// A real "projects" box in a temporary folder, and the service over it.
struct StoreFixture
{
    StoreFixture();

    std::optional<Json> stored() const { return service->getProjectsData(); }
    void put(const Json &map) const;

    QTemporaryDir dir;
    KeyValueStore store;
    std::shared_ptr<Box> box;
    std::shared_ptr<ProjectStoreService> service;
};

// Preferences in a temporary ini file and an in-memory credential store.
struct PreferencesFixture
{
    PreferencesFixture();
    ~PreferencesFixture();

    QTemporaryDir dir;
};

// Server records as the listing endpoint sends them.
Json titles(const QStringList &names);
Json serverProject(const std::optional<QString> &id, const QString &name,
    const QStringList &domains = {}, const QStringList &platforms = {},
    const QStringList &technologies = {});
Json listingAnswer(const Json &projects, std::optional<qint64> lastSyncTime = 1700000000000,
    std::optional<QString> logo = QStringLiteral("https://example.org/logo.png"));

} // namespace vellora::test
