/*
 * Builds the HTML pages behind portfolio links as strings, together with the script and response
 * headers that belong to them. renderPortfolioPage makes one MediaPlace from the media library,
 * the portfolio's media names and the link token, passes it to card for each project, and has page
 * wrap the joined pieces into a document. Text is escaped at the point where it enters markup, so
 * a helper that takes finished markup, such as page with its body, inserts it as it is. The script
 * in the page and the hash in pageHeaders both come from viewCounterScript and must stay byte for
 * byte the same, or the browser refuses to run it.
 */
#include "page/public_page.h"

#include "store/media_variants.h"

#include <QCryptographicHash>
#include <QStringList>

namespace vellora::server {

namespace {

// toHtmlEscaped leaves the single quote alone, so it is replaced here as well. The replacement has
// to come second: done first, the ampersand of its entity would itself be escaped and the reader
// would see the entity instead of a quote.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped().replace(u'\'', u"&#39;"_qs);
}

// Goes into the style element unescaped. Class names here must match those written by card, and
// "shot" is also looked up by the script. The min(100%,360px) in the grid keeps a card inside a
// narrow window: at 320px the side padding is 16px each, so the column becomes 288px instead of
// overflowing at 360px.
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
.shots{display:flex;gap:10px;overflow-x:auto;scroll-snap-type:x mandatory;padding:4px}
.shots a{flex:none;scroll-snap-align:start;border-radius:12px}
.shots img{display:block;height:220px;border-radius:12px;border:1px solid var(--line)}
:focus-visible{outline:3px solid var(--accent);outline-offset:2px}
dialog{padding:0;border:0;background:transparent;max-width:96vw;max-height:96vh}
dialog::backdrop{background:rgba(10,14,20,.88)}
dialog img{display:block;max-width:96vw;max-height:86vh;border-radius:8px;margin:auto}
dialog button{display:block;margin:0 0 8px auto;font:inherit;font-weight:500;padding:6px 16px;
border:0;border-radius:10px;background:#fff;color:var(--ink);cursor:pointer}
video{width:100%;border-radius:12px;background:#000}
dl{display:grid;grid-template-columns:repeat(auto-fill,minmax(120px,1fr));gap:8px;margin:0}
dt{font-size:.75rem;color:var(--muted);text-transform:uppercase;letter-spacing:.04em}
dd{margin:0;overflow-wrap:anywhere}
nav.links{display:flex;flex-wrap:wrap;gap:10px}
nav.links a{padding:8px 16px;border-radius:10px;background:var(--accent);color:#fff;
text-decoration:none;font-weight:500}
footer{padding:24px;text-align:center;color:var(--muted);font-size:.85rem}
)"_qs;

// `viewProof` empty: a page without the script. `icon` empty: the product's icon.
QString page(const QString &title, const QString &body, const QByteArray &viewProof = {},
    const QString &icon = {})
{
    // Only title, icon and proof are escaped here; body must arrive as finished markup. An icon
    // that is not a web address also falls back to the product's icon. The script stands last in
    // the body because it looks up the dialog and the articles as soon as it runs, and nothing may
    // be added between its tags, since the hash in the policy covers exactly that text.
    return u"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"robots\" content=\"noindex\">\n<title>"_qs
        + escaped(title) + u"</title>\n<link rel=\"icon\" href=\""_qs
        + (MediaLibrary::isWebAddress(icon) ? escaped(icon) : u"/favicon.ico"_qs)
        + u"\">\n<style>"_qs + styleSheet + u"</style>\n</head>\n<body>\n"_qs + body
        + u"<footer>Shared with Vellora</footer>\n"_qs
        + (viewProof.isEmpty()
                ? QString()
                : u"<script data-view-proof=\""_qs + escaped(QString::fromLatin1(viewProof))
                    + u"\">"_qs + QString::fromUtf8(viewCounterScript()) + u"</script>\n"_qs)
        + u"</body>\n</html>\n"_qs;
}

// Gives "" for anything but a web address, which lets callers test the result to drop the markup
// around it. The `extra` attributes are inserted as they are, so they must start with a space and
// have their values escaped already.
QString image(const QString &address, const QString &alternative, const QString &extra = {})
{
    if (!MediaLibrary::isWebAddress(address))
        return {};
    return u"<img src=\""_qs + escaped(address) + u"\" alt=\""_qs + escaped(alternative) + u"\""_qs
        + extra + u">"_qs;
}

// An empty field or an address of another scheme, such as javascript:, gives "" and so no link at
// all. The rel values keep the opened site from reaching back to this page's window and from
// learning its address.
QString link(const QString &address, const QString &label)
{
    if (!MediaLibrary::isWebAddress(address))
        return {};
    return u"<a href=\""_qs + escaped(address)
        + u"\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">"_qs + escaped(label)
        + u"</a>"_qs;
}

// Bundles what is needed to turn a stored reference into an address under this link. The library
// and the names are held by reference, so an instance must not outlive the arguments of
// renderPortfolioPage, where it is a local.
struct MediaPlace
{
    const MediaLibrary &media;
    const MediaNames &names;
    QString token;

    QString resolve(const QString &reference) const
    {
        return media.resolveForLink(reference, names, token);
    }
    // The address of a smaller copy of a picture, or "" when the import made none.
    QString variant(const QString &reference, media_variants::Size size) const
    {
        // Copies are looked up by names worked out from a stored file name, so an empty reference
        // or a foreign web address has none and the caller falls back to the original.
        if (reference.isEmpty() || MediaLibrary::isWebAddress(reference))
            return {};
        // The candidates are tried in the order given and the first usable one wins. A candidate
        // counts only if it is among this portfolio's names and also resolves to an address; one
        // that fails either test is passed over, not treated as an error.
        for (const QString &name : media_variants::candidateNames(reference, size)) {
            if (names.contains(name)) {
                if (QString address = resolve(name); !address.isEmpty())
                    return address;
            }
        }
        return {};
    }
    // An <img> at its 1x size with its 2x copy for dense screens, or the picture itself.
    QString picture(const QString &reference, media_variants::Size size,
        media_variants::Size denser, const QString &alternative, bool lazy) const
    {
        const QString single = variant(reference, size);
        const QString dense = variant(reference, denser);
        QString extra = lazy ? u" loading=\"lazy\" decoding=\"async\""_qs : QString();
        // Without a 1x copy the original is shown, even if a 2x copy exists. `extra` holds at most
        // the lazy loading attributes at this point, so the original never gets a srcset that
        // belongs to the copies.
        if (single.isEmpty())
            return image(resolve(reference), alternative, extra);
        // A missing 2x copy only means no srcset: dense screens then show the 1x copy. When both
        // exist, the 1x address is still the src, for browsers that ignore srcset.
        if (!dense.isEmpty())
            extra
                += u" srcset=\""_qs + escaped(single) + u" 1x, "_qs + escaped(dense) + u" 2x\""_qs;
        return image(single, alternative, extra);
    }
};

// The cards of the first screen show at once; the rest fetch their pictures as the
// prospect scrolls towards them.
constexpr qsizetype eagerCards = 3;

// Returns one project as a finished article, leaving out each optional section that has nothing to
// show. `index` must be the project's place in the portfolio, because it is written to data-p and
// the script reports screen time and opened pictures under that number.
QString card(const Project &project, const MediaPlace &media, qsizetype index)
{
    using media_variants::Size;
    // With three eager cards, indexes 0 to 2 load their pictures at once and index 3 is the first
    // lazy one.
    const bool lazy = index >= eagerCards;
    QString html = u"<article data-p=\""_qs + QString::number(index)
        + u"\">\n<div class=\"head\">"_qs
        + media.picture(project.logo, Size::Logo, Size::Logo2x, project.name + u" logo"_qs, lazy)
        + u"<div><h2>"_qs + escaped(project.name) + u"</h2>"_qs;
    // The parts are gathered in a list so that the separator appears only between two of them: a
    // project with a country but no client name shows the country alone, without a stray dot.
    QStringList client;
    for (const QString &part : { project.clientName, project.clientCountry }) {
        if (!part.isEmpty())
            client.append(escaped(part));
    }
    if (!client.isEmpty())
        html += u"<p>"_qs + client.join(u" · "_qs) + u"</p>"_qs;
    html += u"</div></div>\n"_qs;

    QString tags;
    // Pointers avoid copying the term lists; they stay valid because `project` outlives the loop.
    // The second value becomes the CSS class of the tag. The style sheet colours "domain" and
    // "platform", while "technology" keeps the plain tag colours.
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
    // Line breaks within the description survive into the page because p.description is styled
    // with white-space:pre-line; trimming takes off only the blanks at both ends.
    if (!project.description.isEmpty())
        html += u"<p class=\"description\">"_qs + escaped(project.description.trimmed())
            + u"</p>\n"_qs;

    QString shots;
    // Labels count places in the stored list, not the pictures shown. If the second of three
    // screenshots has no address, the remaining ones still read 1 and 3.
    for (qsizetype i = 0; i < project.screenshots.size(); ++i) {
        const QString &shot = project.screenshots.at(i);
        const QString label
            = u"Screenshot "_qs + QString::number(i + 1) + u" of "_qs + project.name;
        // On the eager cards only the first two screenshots load at once, as the others usually
        // lie further along the scrolling strip. That makes at most six eager thumbnails on a
        // page: three cards with two each.
        const QString thumbnail
            = media.picture(shot, Size::Thumbnail, Size::Thumbnail2x, label, lazy || i >= 2);
        // Skipped before the link is built, so that no empty link is left in the strip.
        if (thumbnail.isEmpty())
            continue;
        // The large picture only when asked for: a link to it, which the page's script
        // opens over the page (and a browser without it opens as it is).
        QString full = media.variant(shot, Size::Full);
        if (full.isEmpty())
            full = media.resolve(shot);
        // Lowering the first letter turns "Screenshot 1 of Atlas" into the title "Open screenshot
        // 1 of Atlas large". The label starts with fixed text, so at(0) is valid even for a
        // project without a name. The script finds these links by their "shot" class, shows their
        // href in the dialog and takes the alternative text from the image inside.
        shots += u"<a class=\"shot\" href=\""_qs + escaped(full) + u"\" title=\"Open "_qs
            + escaped(label.at(0).toLower() + label.mid(1)) + u" large\">"_qs + thumbnail
            + u"</a>"_qs;
    }
    if (!shots.isEmpty())
        html
            += u"<div class=\"shots\" role=\"region\" tabindex=\"0\" aria-label=\"Screenshots of "_qs
            + escaped(project.name) + u"\">"_qs + shots + u"</div>\n"_qs;
    // Videos have no smaller copies here, so the reference is resolved directly.
    // preload="metadata" asks the browser not to fetch the whole film before it is played; playing
    // it counts as an opening in the script's report.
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
    // The labels are fixed text and go in as they are; the values come from the project and are
    // escaped. Rows without a value are dropped, and the list disappears when none remains.
    for (const auto &[label, value] : rows) {
        if (!value.isEmpty())
            facts += u"<div><dt>"_qs + label + u"</dt><dd>"_qs + escaped(value) + u"</dd></div>"_qs;
    }
    if (!facts.isEmpty())
        html += u"<dl>"_qs + facts + u"</dl>\n"_qs;

    // link gives "" for an address it does not accept, so the concatenation is empty, and the nav
    // left out, only when none of the three can be linked.
    const QString links = link(project.website, u"Website"_qs)
        + link(project.iosAppStoreLink, u"App Store"_qs)
        + link(project.androidPlayStoreLink, u"Google Play"_qs);
    if (!links.isEmpty())
        html += u"<nav class=\"links\" aria-label=\"Links of "_qs + escaped(project.name)
            + u"\">"_qs + links + u"</nav>\n"_qs;
    return html + u"</article>\n"_qs;
}

} // namespace

// Assembles header, cards and dialog in that order, then lets page add the frame and the script.
// The token is used to build media addresses, and the proof only travels to the script's data
// attribute.
QByteArray renderPortfolioPage(const SharedPortfolio &portfolio, const MediaLibrary &library,
    const QString &token, const QByteArray &viewProof)
{
    const Organization &organization = portfolio.organization;
    const MediaPlace media { library, portfolio.mediaNames, token };
    const qsizetype count = portfolio.projects.size();
    using media_variants::Size;
    // The logo is at the top of the page and therefore never lazy. The singular is used for
    // exactly one project, so an empty portfolio reads "0 projects".
    QString body = u"<header class=\"top\">"_qs
        + media.picture(
            organization.logo, Size::Logo, Size::Logo2x, organization.name + u" logo"_qs, false)
        + u"<div><h1>"_qs + escaped(organization.name) + u"</h1><p>"_qs
        + (count == 1 ? u"1 project"_qs : QString::number(count) + u" projects"_qs)
        + u"</p></div></header>\n<main>\n"_qs;
    for (qsizetype i = 0; i < count; ++i)
        body += card(portfolio.projects.at(i), media, i);
    // One dialog serves all the screenshots. Its image has no src until the script fills it in on
    // a click, and loses it again on closing, so nothing large is fetched beforehand.
    body += u"</main>\n<dialog aria-label=\"Screenshot\"><button type=\"button\">Close</button>"
            "<img alt=\"\"></dialog>\n"_qs;
    // The small logo copy is preferred, then the logo as stored. If neither gives a web address,
    // page uses the product's icon.
    QString icon = media.variant(organization.logo, Size::Logo);
    if (icon.isEmpty())
        icon = media.resolve(organization.logo);
    return page(organization.name + u" · Portfolio"_qs, body, viewProof, icon).toUtf8();
}

// Passes no proof to page, so the document carries no script and posts no view.
QByteArray renderMissingPage()
{
    return page(u"Link not found"_qs,
        u"<header class=\"top\"><div><h1>Link not found</h1><p>This portfolio link does not "
        "exist or is no longer available.</p></div></header>\n"_qs)
        .toUtf8();
}

// Like the page for an unknown link, this one has no proof and no script. Title and text are
// inserted unescaped in the body, which holds only while both are fixed strings.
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

// Built once, so the page and the hash see the same bytes. The timer is set for what is still
// needed: after 2 s in sight and a switch of tab, `shown` is 2000 and the return starts a timer of
// 1000 ms. Project times are credited by tick, which must run before inView changes, to book the
// time up to then under the old state, and again afterwards to start the new one. Reports wait for
// `sent` and are skipped unless `dirty`. They carry totals, so a later report makes up for a lost
// one.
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
          "document.addEventListener('visibilitychange',check);check();"
          // A screenshot opens large over the page; Escape, Close or a click beside it
          // closes it and gives the focus back to the screenshot.
          "var box=document.querySelector('dialog'),big=box&&box.querySelector('img'),"
          "opener=null;if(box&&box.showModal){document.addEventListener('click',function(e){"
          "var a=e.target.closest&&e.target.closest('a.shot');if(!a)return;e.preventDefault();"
          "opener=a;big.src=a.href;big.alt=a.querySelector('img').alt;box.showModal();});"
          "box.querySelector('button').addEventListener('click',function(){box.close();});"
          "box.addEventListener('click',function(e){if(e.target===box)box.close();});"
          "box.addEventListener('close',function(){big.removeAttribute('src');"
          "if(opener)opener.focus({preventScroll:true});});}"
          // What held the eye: each project's time on screen (half of it in sight, or half
          // the window filled) while the tab is in sight, and the pictures opened; sent as
          // totals once the view was sent, then less and less often, and when hidden.
          "var inView={},from={},time={},opens={},pageMs=0,pageFrom=null,dirty=false,every=15000;"
          "function tick(){var t=Date.now(),vis=document.visibilityState==='visible';"
          "if(pageFrom!==null)pageMs+=t-pageFrom;pageFrom=vis?t:null;for(var k in inView){"
          "if(from[k]!=null){time[k]=(time[k]||0)+t-from[k];dirty=true;}"
          "from[k]=vis&&inView[k]?t:null;}}"
          "function report(){if(!sent)return;tick();if(!dirty)return;dirty=false;var list=[],k;"
          "for(k in inView)if(time[k]||opens[k])list.push([+k,Math.round(time[k]||0),opens[k]||0]);"
          "fetch(location.pathname.replace(/\\/+$/,'')+'/view',{method:'POST',"
          "headers:{'Content-Type':'application/json'},body:JSON.stringify({proof:proof,"
          "attention:{visibleMs:Math.round(pageMs),projects:list}}),keepalive:true,"
          "credentials:'omit',cache:'no-store'}).catch(function(){});}"
          "function later(){setTimeout(function(){report();every=Math.min(every*2,300000);later();"
          "},every);}"
          "function card(e){var a=e.target.closest&&e.target.closest('article[data-p]');"
          "return a&&a.getAttribute('data-p');}"
          "function noteOpen(e){var p=card(e);if(p!==null&&p!==undefined){"
          "opens[p]=(opens[p]||0)+1;inView[p]=inView[p]||false;dirty=true;}}"
          "document.addEventListener('click',function(e){if(e.target.closest&&"
          "e.target.closest('a.shot'))noteOpen(e);});document.addEventListener('play',noteOpen,"
          "true);"
          "if(window.IntersectionObserver){var seen=new IntersectionObserver(function(entries){"
          "tick();entries.forEach(function(e){var p=e.target.getAttribute('data-p'),"
          "h=e.intersectionRect.height;inView[p]=e.isIntersecting&&(h>=e.boundingClientRect.height"
          "/2||(e.rootBounds&&h>=e.rootBounds.height/2));});tick();},"
          "{threshold:[0,0.25,0.5,0.75,1]});document.querySelectorAll('article[data-p]')"
          ".forEach(function(a){seen.observe(a);});}"
          "document.addEventListener('visibilitychange',function(){tick();"
          "if(document.visibilityState!=='visible')report();});"
          "addEventListener('pagehide',report);later();"
          "})();";
    return script;
}

QList<std::pair<QByteArray, QByteArray>> pageHeaders()
{
    // Computed from the script itself, so a changed script or viewDelayMs needs no edit here. The
    // policy expects the digest in Base64.
    static const QByteArray scriptHash
        = QCryptographicHash::hash(viewCounterScript(), QCryptographicHash::Sha256).toBase64();
    // Everything is forbidden first and then opened where the page needs it: http and https images
    // and video because stored references may be foreign addresses, inline styles for the style
    // element, and connections to the own server for the script's posts. no-store keeps a page,
    // with the proof made out for its load, from being served again out of a cache.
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
