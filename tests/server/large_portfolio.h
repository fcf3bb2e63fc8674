/*
 * Builds test data for a page with many pictures, serves it, and measures the page with an outside
 * tool. LargePortfolioLink::start() draws the media and JSON through writeLargePortfolio(),
 * imports them into a reference server, then asks that server over HTTPS for a link to every
 * project. The caller reads `link` and can hand it to runPageCheck(), which needs nothing from the
 * class but a running server behind the URL. start() has to succeed before the link or the server
 * is used.
 */
#pragma once

#include "base/json.h"
#include "https_client.h"
#include "store/media_painter.h"
#include "support/reference_server.h"
#include "support/test_ca.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

namespace vellora::test {

// A portfolio of phone apps with three 540x960 screenshots each, as a designer exports
// them: the app's screen with a photograph in it, some 120 KB a picture. Writes the media
// into `dataDir/media` and the portfolio to `file`; returns the bytes of media written.
inline qint64 writeLargePortfolio(
    const QString &dataDir, const QString &file, const QString &organization, int projects)
{
    const QDir media(QDir(dataDir).filePath(u"media"_qs));
    QDir().mkpath(media.path());
    // Needs the mkpath above, which creates `dataDir` as the parent of `media`; permissions cannot
    // be set on a folder that does not exist yet.
    QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A fixed seed gives the same sequence of blocks on each run, so sizes stay comparable between
    // runs.
    QRandomGenerator noise(33);
    qint64 bytes = 0;
    Json list = Json::array();
    for (int p = 0; p < projects; ++p) {
        server::ImportProject project;
        project.name = u"Project %1"_qs.arg(p + 1);
        project.platforms = { u"iOS"_qs, u"Android"_qs };
        Json shots = Json::array();
        for (int s = 0; s < 3; ++s) {
            QImage image = server::media_painter::screenshot(project, s);
            {
                // A photograph's worth of detail in the screen's top half.
                QPainter painter(&image);
                // Random 4x4 blocks keep PNG from compressing the area to almost nothing. At 540
                // wide this is 90 rows of 123 blocks. The enclosing scope ends the painter before
                // the image is saved.
                for (int y = 120; y < 480; y += 4) {
                    for (int x = 24; x < image.width() - 24; x += 4) {
                        // One random number serves all three channels. The masks leave room for
                        // the gradient: at x = 512 green reaches at most 127 + 85 = 212, at y =
                        // 476 blue at most 63 + 119 = 182. From x = 774 on, green could pass 255,
                        // which QColor does not accept.
                        const quint32 value = noise.generate();
                        painter.fillRect(x, y, 4, 4,
                            QColor(int(value & 0xff), int((value >> 8) & 0x7f) + x / 6,
                                int((value >> 16) & 0x3f) + y / 4));
                    }
                }
            }
            const QString name = u"large-%1-%2.png"_qs.arg(p).arg(s);
            image.save(media.filePath(name), "PNG");
            // The size is read back from disk, so it counts encoded PNG bytes and not pixels.
            bytes += QFileInfo(media.filePath(name)).size();
            shots.push_back(toStdString(name));
        }
        const QString logo = u"large-%1-logo.png"_qs.arg(p);
        server::media_painter::logo(project.name).save(media.filePath(logo), "PNG");
        bytes += QFileInfo(media.filePath(logo)).size();
        // Ids and file names count from 0 but shown names from 1: "large-0" is "Project 1". Media
        // are given by bare file name, as saved in the media folder.
        list.push_back(Json { { "id", "large-" + std::to_string(p) },
            { "name", toStdString(project.name) }, { "logo", toStdString(logo) },
            { "description", "A phone app for field teams, with offline maps and reports." },
            { "platforms", Json::array({ "iOS", "Android" }) },
            { "technologies", Json::array({ "Swift", "Kotlin" }) }, { "screenshots", shots },
            { "website", "https://example.org/app" },
            { "clientName", "Client " + std::to_string(p + 1) }, { "duration", "6 months" } });
    }
    server::media_painter::logo(organization).save(media.filePath(u"large-logo.png"_qs), "PNG");
    bytes += QFileInfo(media.filePath(u"large-logo.png"_qs)).size();
    const Json portfolio { { "organizations",
        Json::array({ Json { { "name", toStdString(organization) }, { "logo", "large-logo.png" },
            { "projects", list } } }) } };
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(QByteArray::fromStdString(portfolio.dump()));
    // Covers the screenshots and logos, 4 * projects + 1 files, but not the portfolio JSON.
    return bytes;
}

// A reference server holding a large portfolio and a link to all of its projects, for
// the page's tests and benchmark.
class LargePortfolioLink
{
public:
    // Stops at the first step that fails, with the reason in `errorString`. The import and the
    // access code come before the server starts, and both use the same organization name.
    bool start(int projects)
    {
        if (!m_ca.isValid() || !m_dir.isValid())
            return fail(u"no certificate authority or folder: "_qs + m_ca.errorString());
        const QString data = m_dir.filePath(u"data"_qs);
        const QString file = m_dir.filePath(u"portfolio.json"_qs);
        mediaBytes = writeLargePortfolio(data, file, u"Largewood Apps"_qs, projects);
        m_server = std::make_unique<ReferenceServer>(m_ca.server(), data);
        if (!m_server->importPortfolio(file))
            return fail(m_server->errorString());
        const QString code = m_server->addCode({ u"--org"_qs, u"Largewood Apps"_qs });
        if (code.isEmpty() || !m_server->start())
            return fail(m_server->errorString());
        m_client.setBase(m_server->baseUrl());
        const Reply listing = post(u"/project/ListingForApp"_qs,
            Json { { "accessCode", toStdString(code) }, { "deviceId", nullptr } });
        // Parsing without exceptions turns a malformed body into a value that is no object, so it
        // ends in the message below instead of a throw.
        const Json listed = Json::parse(listing.body.begin(), listing.body.end(), nullptr, false);
        Json ids = Json::array();
        if (listed.is_object() && listed["data"]["projects"].is_array()) {
            for (const Json &project : listed["data"]["projects"])
                ids.push_back(project["_id"]);
        }
        // A listing that is short by even one project fails here, so a smaller page is never
        // measured as the full one.
        if (int(ids.size()) != projects)
            return fail(u"the listing has not the projects: "_qs + QString::fromUtf8(listing.body));
        // Sends the `_id` values the server listed, not the "large-0" ids written to the file.
        const Reply made = post(u"/project/addProjectIds/"_qs,
            Json { { "accessCode", toStdString(code) }, { "projectIds", ids } });
        const Json answer = Json::parse(made.body.begin(), made.body.end(), nullptr, false);
        if (!answer.is_object() || !answer["data"].is_string())
            return fail(u"no link: "_qs + QString::fromUtf8(made.body));
        link = toQString(answer["data"].get<std::string>());
        return true;
    }

    Reply request(const QByteArray &method, const QString &pathOrUrl, const QByteArray &body = {})
    {
        return m_client.request(method, pathOrUrl, body);
    }
    Reply post(const QString &path, const Json &body) { return m_client.post(path, body); }
    // Valid only once start() has created the server, since the pointer is null until then.
    ReferenceServer &server() { return *m_server; }

    QString link;
    // Set as soon as the media are written, even if a later step of start() fails.
    qint64 mediaBytes = 0;
    QString errorString;

private:
    bool fail(const QString &message)
    {
        errorString = message;
        return false;
    }

    // The order matters: `m_client` is built from `m_ca`, and destruction runs backwards, so the
    // server goes before the temporary folder holding its data is removed.
    TestCertificateAuthority m_ca;
    QTemporaryDir m_dir;
    std::unique_ptr<ReferenceServer> m_server;
    HttpsClient m_client { m_ca };
};

// Runs tools/page_check on the page ("weight" or "audit"): its JSON, or why it could not
// run in `skipped` (no Node.js, Chromium or axe-core here) or failed in `error`.
struct PageCheck
{
    // Meaningful only when `skipped` and `error` are both empty; after a non-zero exit it may
    // still hold parsed output.
    Json result;
    QString skipped;
    QString error;
};
inline PageCheck runPageCheck(const QString &script, const QString &mode, const QString &url)
{
    PageCheck check;
    const QString node = QStandardPaths::findExecutable(u"node"_qs);
    // Only its presence is tested; the path is not passed to the script.
    const QString chromium = QStandardPaths::findExecutable(u"chromium"_qs);
    if (node.isEmpty() || chromium.isEmpty()) {
        check.skipped = u"Node.js or Chromium is not installed (scripts/setup.sh installs them)"_qs;
        return check;
    }
    // Only the audit needs axe-core, looked up beside the script, so "weight" runs without it.
    if (mode == u"audit"_qs
        && !QFile::exists(
            QFileInfo(script).dir().filePath(u"node_modules/axe-core/axe.min.js"_qs))) {
        check.skipped = u"axe-core is not installed (scripts/setup.sh installs it)"_qs;
        return check;
    }
    QProcess process;
    process.start(node, { script, mode, url });
    // Waits up to five minutes. A node process that fails to start also ends here, with the same
    // message.
    if (!process.waitForFinished(300000)) {
        process.kill();
        // Lets the killed process end before QProcess is destroyed.
        process.waitForFinished(5000);
        check.error = u"page_check did not finish"_qs;
        return check;
    }
    const QByteArray out = process.readAllStandardOutput();
    check.result = Json::parse(out.begin(), out.end(), nullptr, false);
    // Both conditions count: exit code 0 with output that is no JSON object is still an error. The
    // message comes from standard error, which stays apart from the JSON.
    if (process.exitCode() != 0 || !check.result.is_object())
        check.error = u"page_check failed: "_qs + QString::fromUtf8(process.readAllStandardError());
    return check;
}

} // namespace vellora::test
