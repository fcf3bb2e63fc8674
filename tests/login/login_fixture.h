/*
 * Gives a test its own preferences and a project store that already holds one list, all below a
 * temporary directory. PreferenceUtils is shared by the process, so only one fixture may exist at
 * a time.
 */
#pragma once

#include "feature/portfolio/data/project_store_service.h"
#include "local_store/preference_utils.h"
#include "store/key_value_store.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace vellora::test {

// Preferences on a temporary ini file and a real "projects" box holding one list.
struct LoginFixture
{
    LoginFixture()
    {
        const QString ini = dir.filePath(QStringLiteral("preferences.ini"));
        // Drops what an earlier test left before the new backend is set; init() then opens it.
        PreferenceUtils::reset();
        PreferenceUtils::setBackend(
            { [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
                std::make_shared<MemoryCredentialStore>() });
        QCoro::waitFor(PreferenceUtils::init());

        store = std::make_unique<KeyValueStore>(dir.filePath(QStringLiteral("documents")));
        auto box = store->openBox(QStringLiteral("projects"));
        if (box)
            projects = std::make_shared<ProjectStoreService>(*box);
        if (projects)
            QCoro::waitFor(projects->storeOrUpdateProjects(
                Json::parse(R"({"projects": [{"projectName": "Old"}], "isNewDataFound": true})")));
    }

    ~LoginFixture() { PreferenceUtils::reset(); }

    static QString preference(const QString &key)
    {
        // The marker keeps "no value returned" apart from an empty preference.
        return PreferenceUtils::getString(key).value_or(QStringLiteral("<not open>"));
    }

    // Declared first, so it is destroyed last, after the store whose files it holds.
    QTemporaryDir dir;
    std::unique_ptr<KeyValueStore> store;
    std::shared_ptr<ProjectStoreService> projects;
};

} // namespace vellora::test
