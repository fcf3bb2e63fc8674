#include "page/public_page.h"

#include <QCryptographicHash>
#include <QStringList>

namespace vellora::server {

namespace {

QString escaped(const QString &text)
{
    return text.toHtmlEscaped().replace(u'\'', u"&#39;"_qs);
}

const QString styleSheet = uR"(
:root{color-scheme:light;--ink:#1d2733;--muted:#5f6b7a;--line:#e3e6ea;--accent:#1f6feb}
*{box-sizing:border-box}
body{margin:0;font-family:"Poppins",system-ui,-apple-system,"Segoe UI",sans-serif;
color:var(--ink);background:#f4f6f8;line-height:1.5}
header.top{display:flex;align-items:center;gap:16px;padding:24px clamp(16px,4vw,48px);
background:#fff;border-bottom:1px solid var(--line)}
header.top img{width:56px;height:56px;border-radius:14px;object-fit:cover}
header.top h1{margin:0;font-size:clamp(1.3rem,2.5vw,1.8rem)}
header.top p{margin:0;color:var(--muted)}
main{display:grid;gap:24px;padding:24px clamp(16px,4vw,48px);
grid-template-columns:repeat(auto-fill,minmax(min(100%,360px),1fr))}
article{background:#fff;border:1px solid var(--line);border-radius:18px;padding:20px;
display:flex;flex-direction:column;gap:14px;min-width:0}
.head{display:flex;gap:14px;align-items:center}
.head img{width:64px;height:64px;border-radius:16px;object-fit:cover;flex:none}
.head h2{margin:0;font-size:1.2rem;overflow-wrap:anywhere}
.head p{margin:0;color:var(--muted);font-size:.9rem}
ul.tags{list-style:none;margin:0;padding:0;display:flex;flex-wrap:wrap;gap:6px}
ul.tags li{font-size:.8rem;padding:2px 10px;border-radius:999px;background:#eef2f7}
ul.tags li.domain{background:#e3edff;color:#0b4fbf}
ul.tags li.platform{background:#e6f6ec;color:#0d6b3b}
p.description{margin:0;white-space:pre-line;overflow-wrap:anywhere}
.shots{display:flex;gap:10px;overflow-x:auto;scroll-snap-type:x mandatory;padding-bottom:4px}
.shots img{height:220px;border-radius:12px;border:1px solid var(--line);scroll-snap-align:start}
video{width:100%;border-radius:12px;background:#000}
dl{display:grid;grid-template-columns:repeat(auto-fill,minmax(120px,1fr));gap:8px;margin:0}
dt{font-size:.75rem;color:var(--muted);text-transform:uppercase;letter-spacing:.04em}
dd{margin:0;overflow-wrap:anywhere}
nav.links{display:flex;flex-wrap:wrap;gap:10px}
nav.links a{padding:8px 16px;border-radius:10px;background:var(--accent);color:#fff;
text-decoration:none;font-weight:500}
footer{padding:24px;text-align:center;color:var(--muted);font-size:.85rem}
)"_qs;

// `viewProof` empty: a page without the view counter.
QString page(const QString &title, const QString &body, const QByteArray &viewProof = {})
{
    return u"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"robots\" content=\"noindex\">\n<title>"_qs
        + escaped(title) + u"</title>\n<style>"_qs + styleSheet + u"</style>\n</head>\n<body>\n"_qs
        + body + u"<footer>Shared with Vellora</footer>\n"_qs
        + (viewProof.isEmpty()
                ? QString()
                : u"<script data-view-proof=\""_qs + escaped(QString::fromLatin1(viewProof))
                    + u"\">"_qs + QString::fromUtf8(viewCounterScript()) + u"</script>\n"_qs)
        + u"</body>\n</html>\n"_qs;
}

QString image(const QString &address, const QString &alternative, const QString &extra = {})
{
    if (!MediaLibrary::isWebAddress(address))
        return {};
    return u"<img src=\""_qs + escaped(address) + u"\" alt=\""_qs + escaped(alternative) + u"\""_qs
        + extra + u">"_qs;
}

QString link(const QString &address, const QString &label)
{
    if (!MediaLibrary::isWebAddress(address))
        return {};
    return u"<a href=\""_qs + escaped(address)
        + u"\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">"_qs + escaped(label)
        + u"</a>"_qs;
}

struct MediaPlace
{
    const MediaLibrary &media;
    const MediaNames &names;
    QString token;

    QString resolve(const QString &reference) const
    {
        return media.resolveForLink(reference, names, token);
    }
};

QString card(const Project &project, const MediaPlace &media)
{
    QString html = u"<article>\n<div class=\"head\">"_qs
        + image(media.resolve(project.logo), project.name + u" logo"_qs) + u"<div><h2>"_qs
        + escaped(project.name) + u"</h2>"_qs;
    QStringList client;
    for (const QString &part : { project.clientName, project.clientCountry }) {
        if (!part.isEmpty())
            client.append(escaped(part));
    }
    if (!client.isEmpty())
        html += u"<p>"_qs + client.join(u" · "_qs) + u"</p>"_qs;
    html += u"</div></div>\n"_qs;

    QString tags;
    const std::pair<const QList<Term> *, QString> groups[] = {
        { &project.domains, u"domain"_qs },
        { &project.platforms, u"platform"_qs },
        { &project.technologies, u"technology"_qs },
    };
    for (const auto &[terms, kind] : groups) {
        for (const Term &term : *terms)
            tags += u"<li class=\""_qs + kind + u"\">"_qs + escaped(term.title) + u"</li>"_qs;
    }
    if (!tags.isEmpty())
        html += u"<ul class=\"tags\">"_qs + tags + u"</ul>\n"_qs;
    if (!project.description.isEmpty())
        html += u"<p class=\"description\">"_qs + escaped(project.description.trimmed())
            + u"</p>\n"_qs;

    QString shots;
    for (qsizetype i = 0; i < project.screenshots.size(); ++i) {
        shots += image(media.resolve(project.screenshots.at(i)),
            u"Screenshot "_qs + QString::number(i + 1) + u" of "_qs + project.name,
            u" loading=\"lazy\""_qs);
    }
    if (!shots.isEmpty())
        html += u"<div class=\"shots\">"_qs + shots + u"</div>\n"_qs;
    const QString video = media.resolve(project.video);
    if (MediaLibrary::isWebAddress(video))
        html += u"<video controls preload=\"metadata\" src=\""_qs + escaped(video)
            + u"\"></video>\n"_qs;

    QString facts;
    const std::pair<QString, QString> rows[] = {
        { u"Duration"_qs, project.duration },
        { u"Team size"_qs, project.teamSize },
        { u"Status"_qs, project.status },
    };
    for (const auto &[label, value] : rows) {
        if (!value.isEmpty())
            facts += u"<div><dt>"_qs + label + u"</dt><dd>"_qs + escaped(value) + u"</dd></div>"_qs;
    }
    if (!facts.isEmpty())
        html += u"<dl>"_qs + facts + u"</dl>\n"_qs;

    const QString links = link(project.website, u"Website"_qs)
        + link(project.iosAppStoreLink, u"App Store"_qs)
        + link(project.androidPlayStoreLink, u"Google Play"_qs);
    if (!links.isEmpty())
        html += u"<nav class=\"links\">"_qs + links + u"</nav>\n"_qs;
    return html + u"</article>\n"_qs;
}

} // namespace

QByteArray renderPortfolioPage(const SharedPortfolio &portfolio, const MediaLibrary &library,
    const QString &token, const QByteArray &viewProof)
{
    const Organization &organization = portfolio.organization;
    const MediaPlace media { library, portfolio.mediaNames, token };
    const qsizetype count = portfolio.projects.size();
    QString body = u"<header class=\"top\">"_qs
        + image(media.resolve(organization.logo), organization.name + u" logo"_qs) + u"<div><h1>"_qs
        + escaped(organization.name) + u"</h1><p>"_qs
        + (count == 1 ? u"1 project"_qs : QString::number(count) + u" projects"_qs)
        + u"</p></div></header>\n<main>\n"_qs;
    for (const Project &project : portfolio.projects)
        body += card(project, media);
    body += u"</main>\n"_qs;
    return page(organization.name + u" · Portfolio"_qs, body, viewProof).toUtf8();
}

QByteArray renderMissingPage()
{
    return page(u"Link not found"_qs,
        u"<header class=\"top\"><div><h1>Link not found</h1><p>This portfolio link does not "
        "exist or is no longer available.</p></div></header>\n"_qs)
        .toUtf8();
}

QByteArray renderGonePage(bool expired)
{
    const QString title = expired ? u"Link expired"_qs : u"Link withdrawn"_qs;
    const QString text = expired
        ? u"This portfolio link has expired. Ask the person who shared it for a new one."_qs
        : u"This portfolio link has been withdrawn. Ask the person who shared it for a new "
          "one."_qs;
    return page(title,
        u"<header class=\"top\"><div><h1>"_qs + title + u"</h1><p>"_qs + text
            + u"</p></div></header>\n"_qs)
        .toUtf8();
}

QByteArray viewCounterScript()
{
    // Visible time adds up across tab switches; a hidden page's timer is stopped, not
    // merely slowed, so a page opened in a background tab counts only once it is seen.
    static const QByteArray script
        = QByteArray("(function(){var proof=document.currentScript.getAttribute("
                     "'data-view-proof'),shown=0,since=null,timer=null,sent=false,need=")
        + QByteArray::number(viewDelayMs)
        + ";function send(){if(sent)return;sent=true;"
          "fetch(location.pathname.replace(/\\/+$/,'')+'/view',{method:'POST',"
          "headers:{'Content-Type':'application/json'},body:JSON.stringify({proof:proof}),"
          "keepalive:true,credentials:'omit',cache:'no-store'}).catch(function(){});}"
          "function check(){if(document.visibilityState==='visible'){if(since===null){"
          "since=Date.now();timer=setTimeout(send,Math.max(0,need-shown));}}else if(since!==null)"
          "{shown+=Date.now()-since;since=null;clearTimeout(timer);}}"
          "document.addEventListener('visibilitychange',check);check();})();";
    return script;
}

QList<std::pair<QByteArray, QByteArray>> pageHeaders()
{
    static const QByteArray scriptHash
        = QCryptographicHash::hash(viewCounterScript(), QCryptographicHash::Sha256).toBase64();
    return {
        { "Content-Security-Policy",
            "default-src 'none'; img-src 'self' https: http:; media-src 'self' https: http:; "
            "style-src 'unsafe-inline'; script-src 'sha256-"
                + scriptHash
                + "'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'" },
        { "Referrer-Policy", "no-referrer" },
        { "X-Content-Type-Options", "nosniff" },
        { "Cache-Control", "no-store" },
    };
}

} // namespace vellora::server
