#pragma once

#include "feature/portfolio/domain/project.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

namespace vellora {

// The key a project is packed under: its server id, or its name for a project without one.
QString packKey(const Project &project);

// The web addresses of a project's media, as the screens ask for them: the logo, each
// screenshot (and its cleaned form, which the full-screen viewer loads), the video.
// Only http(s) addresses, each once.
QList<QUrl> mediaOf(const Project &project);

// Which projects the user wants kept on this computer. A project is wanted when any part
// says so.
struct PackScope
{
    bool all = false;
    bool favourites = false;
    QSet<QString> projects; // packKey()s

    static PackScope everything() { return { true, false, {} }; }
    static PackScope favouritesOnly() { return { false, true, {} }; }
    static PackScope only(const QString &key) { return { false, false, { key } }; }

    bool isEmpty() const { return !all && !favourites && projects.isEmpty(); }
    bool wants(const Project &project) const;
    bool operator==(const PackScope &) const = default;
};

} // namespace vellora
