/*
 * Turns a project's text fields into a list of distinct http(s) addresses, and decides by pack key
 * whether a scope covers the project.
 */
#include "feature/offline/domain/project_media.h"

namespace vellora {

namespace {
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || scheme == u"http");
}

void add(QList<QUrl> &list, const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (isWebAddress(url) && !list.contains(url))
        list.append(url);
}
} // namespace

QString packKey(const Project &project)
{
    // The prefix keeps a bare name from matching another project's id.
    return project.uniqueId.isEmpty() ? u"name:"_qs + project.projectName : project.uniqueId;
}

QList<QUrl> mediaOf(const Project &project)
{
    QList<QUrl> media;
    add(media, project.featuredImage);
    for (const QString &shot : project.galleryScreenshot) {
        add(media, shot);
        // An entry still wrapped in brackets and quotes passes only once cleaned; with nothing to
        // strip, add() drops the repeat.
        QString cleaned = shot;
        cleaned.remove(u'[').remove(u']').remove(u'"');
        add(media, cleaned);
    }
    add(media, project.galleryVideo);
    return media;
}

bool PackScope::wants(const Project &project) const
{
    return all || (favourites && project.isFavorite) || projects.contains(packKey(project));
}

} // namespace vellora
