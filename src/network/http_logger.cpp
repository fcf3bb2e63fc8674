/*
 * Writes HTTP traffic to the lcHttp log category as framed blocks of text. The log functions build
 * a list of lines, fold long ones with wrap() and emit them at info level; the content of an
 * answer's body follows at debug level only. JSON bodies pass through MaskingWriter, which hides
 * the access code, shortens portfolio link tokens and stops once a size limit is passed. No state
 * is kept between calls, so each block stands by itself.
 */
#include "network/http_logger.h"

#include "core/secret_masking.h"
#include "network/network_logging.h"

namespace vellora {

namespace {

// Compared exactly, case included, at each depth the writer reaches.
constexpr std::string_view secretKey = "accessCode";
constexpr std::string_view maskedValue = "\"********\"";

// A public link opens the portfolio to whoever holds it: only its first characters
// reach the log, as on the server.
constexpr std::string_view linkPath = "/portfolio/";
constexpr size_t loggedTokenLength = 6;

// Keeps the first six characters of a longer token and puts "..." for the rest:
// "/portfolio/abcdefghij?x" becomes "/portfolio/abcdef...?x", while a token of six or fewer stays
// whole. The search resumes at the character that ended the token, so a "/" there can begin
// another link.
std::string withLinkTokensCut(const std::string &text)
{
    std::string result;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(linkPath, from);
        if (at == std::string::npos)
            break;
        const size_t tokenStart = at + linkPath.size();
        size_t tokenEnd = tokenStart;
        while (tokenEnd < text.size() && text[tokenEnd] != '/' && text[tokenEnd] != '?'
            && text[tokenEnd] != '#' && text[tokenEnd] != '"' && text[tokenEnd] != ' ')
            ++tokenEnd;
        result.append(text, from, tokenStart - from);
        if (tokenEnd - tokenStart > loggedTokenLength) {
            result.append(text, tokenStart, loggedTokenLength);
            result += "...";
        } else {
            result.append(text, tokenStart, tokenEnd - tokenStart);
        }
        from = tokenEnd;
    }
    // A match moves from past the link path, so zero here means that no link was found.
    if (from == 0)
        return text;
    result.append(text, from, std::string::npos);
    return result;
}

// A text that echoes a request carries the code inside the text, not under its key.
std::string masked(const std::string &text)
{
    return maskSecrets(QString::fromStdString(text)).toStdString();
}

const QString cutMark = QStringLiteral(" …");

// Serialises JSON compactly and masks as it goes, so a huge listing is not dumped in full just to
// be cut. The limit counts UTF-8 bytes, not characters. It is checked between values, so m_out may
// overshoot by a whole string, which result() then trims; text that was cut has usually lost its
// closing brackets.
class MaskingWriter
{
public:
    explicit MaskingWriter(qsizetype limit)
        : m_limit(size_t(limit))
    {
    }

    void write(const Json &value)
    {
        if (full())
            return;
        switch (value.type()) {
        case Json::value_t::object: {
            m_out += '{';
            bool first = true;
            for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
                if (full())
                    return;
                if (!first)
                    m_out += ',';
                first = false;
                // With the default error handler dump() throws on invalid UTF-8; replace writes a
                // substitute character, so odd bytes from a server cannot make logging raise.
                m_out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
                m_out += ':';
                // The value is replaced whatever its type, so an object or array under this key is
                // not descended into. maskedValue carries its own quotes and goes in as it is.
                if (key == secretKey)
                    m_out += maskedValue;
                else
                    write(member);
            }
            m_out += '}';
            break;
        }
        case Json::value_t::array: {
            m_out += '[';
            bool first = true;
            for (const Json &element : value) {
                if (full())
                    return;
                if (!first)
                    m_out += ',';
                first = false;
                write(element);
            }
            m_out += ']';
            break;
        }
        case Json::value_t::string:
            // Masking sees the whole string before it is quoted and before any cut, so the limit
            // cannot split a secret ahead of the masking.
            m_out += Json(withLinkTokensCut(masked(value.get_ref<const std::string &>())))
                         .dump(-1, ' ', false, Json::error_handler_t::replace);
            break;
        default:
            m_out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
    }

    QString result() const
    {
        if (!full())
            return QString::fromUtf8(m_out.data(), qsizetype(m_out.size()));
        // Cut on a character boundary.
        size_t end = m_limit;
        // Bytes of the form 10xxxxxx continue a character. If a two-byte character straddles the
        // limit, end steps back one and the character is dropped whole. Reading m_out[m_limit] is
        // in range because full() means the size is greater than the limit.
        while (end > 0 && (static_cast<unsigned char>(m_out[end]) & 0xC0) == 0x80)
            --end;
        return QString::fromUtf8(m_out.data(), qsizetype(end)) + cutMark;
    }

private:
    bool full() const { return m_out.size() > m_limit; }

    size_t m_limit;
    std::string m_out;
};

// The key has to be checked here as well: maskedJson() receives only the value and could not tell
// that it belongs to the access code.
QString keyValueOf(const std::string &key, const Json &value)
{
    const QString name = toQString(key);
    if (key == secretKey)
        return name + u": "_qs + toQString(std::string(maskedValue));
    return name + u": "_qs + HttpLogger::maskedJson(value);
}

void emitLines(const QStringList &lines)
{
    for (const QString &line : lines)
        qCInfo(lcHttp).noquote() << line;
}

void emitDebugLines(const QStringList &lines)
{
    for (const QString &line : lines)
        qCDebug(lcHttp).noquote() << line;
}

const QString rule = u"╚"_qs + QString(HttpLogger::lineWidth - 1, u'═');

QString statusLine(const HttpLogger::Answer &answer)
{
    return u"Status: "_qs + QString::number(answer.status)
        + (answer.reason.isEmpty() ? QString() : u' ' + answer.reason) + u" ║ Time: "_qs
        + QString::number(answer.elapsedMs) + u" ms"_qs;
}

// The info line of an answer's body: its size, and how many projects a listing holds.
// A listing can be tens of megabytes, so the body itself is written only at debug level.
QString bodySummary(const HttpLogger::Answer &answer)
{
    // The shape is tested at each step because answers to other calls need not hold data.projects;
    // those get the size alone.
    if (!answer.body)
        return u"║ (no body)"_qs;
    QString summary = u"║ Body: "_qs + QString::number(answer.bodyBytes) + u" bytes"_qs;
    if (answer.body->is_object()) {
        const auto data = answer.body->find("data");
        if (data != answer.body->end() && data->is_object()) {
            const auto projects = data->find("projects");
            if (projects != data->end() && projects->is_array())
                summary += u", "_qs + QString::number(projects->size()) + u" projects"_qs;
        }
    }
    return summary;
}

void emitBody(const HttpLogger::Answer &answer)
{
    // Tested before masking, so that with debug output off a large body costs nothing here.
    if (!answer.body || !lcHttp().isDebugEnabled())
        return;
    QStringList lines = HttpLogger::wrap(u"║ "_qs, HttpLogger::maskedJson(*answer.body));
    if (answer.bodyBytes > HttpLogger::maxBodyCharacters)
        lines << u"║ (the body has "_qs + QString::number(answer.bodyBytes)
                + u" bytes; the rest is not shown)"_qs;
    emitDebugLines(lines);
}

} // namespace

QString HttpLogger::maskedJson(const Json &value, qsizetype limit)
{
    MaskingWriter writer(limit);
    writer.write(value);
    return writer.result();
}

QString HttpLogger::maskedText(const QString &text)
{
    return QString::fromStdString(withLinkTokensCut(masked(text.toStdString())));
}

// Suited to maskedJson() output: complete JSON never ends in the cut mark, whereas plain text from
// maskedText() might.
bool HttpLogger::isCut(const QString &masked)
{
    return masked.endsWith(cutMark);
}

QStringList HttpLogger::wrap(const QString &prefix, const QString &text, qsizetype width)
{
    QStringList lines;
    // At least one character per line, or the loop below would never advance when the prefix fills
    // the width. With a prefix of 2 and a width of 10, 20 letters give lines of 8, 8 and 4.
    const qsizetype room = qMax<qsizetype>(1, width - prefix.size());
    const auto paragraphs = text.split(u'\n');
    for (const QString &paragraph : paragraphs) {
        qsizetype start = 0;
        // Runs at least once, so an empty paragraph still gives a line holding just the prefix.
        do {
            qsizetype end = start;
            qsizetype characters = 0;
            while (end < paragraph.size() && characters < room) {
                // A surrogate pair counts as one character and is never split between lines.
                end += paragraph.at(end).isHighSurrogate() && end + 1 < paragraph.size() ? 2 : 1;
                ++characters;
            }
            lines << prefix + paragraph.mid(start, end - start);
            start = end;
        } while (start < paragraph.size());
    }
    return lines;
}

void HttpLogger::logRequest(const Request &request)
{
    if (!lcHttp().isInfoEnabled())
        return;
    QStringList lines;
    lines << u"╔╣ Request ║ "_qs + QString::fromLatin1(request.method);
    lines << wrap(u"║  "_qs, request.url.toString());
    lines << rule;
    lines << u"╔ Headers"_qs;
    for (const auto &[name, value] : request.headers)
        lines << wrap(u"╟ "_qs, QString::fromLatin1(name) + u": "_qs + QString::fromLatin1(value));
    lines << u"╟ responseType: json"_qs;
    lines << u"╟ followRedirects: true, at most "_qs + QString::number(request.maxRedirects);
    lines << u"╟ connectTimeout: "_qs + QString::number(request.connectTimeout.count()) + u" ms"_qs;
    lines << u"╟ receiveTimeout: "_qs + QString::number(request.receiveTimeout.count()) + u" ms"_qs;
    lines << u"╟ extra: {}"_qs;
    lines << rule;
    if (request.method != "GET" && request.body) {
        lines << u"╔ Body"_qs;
        // An object body is listed member by member first and then written whole; other bodies get
        // only the whole form.
        if (request.body->is_object()) {
            for (const auto &[key, value] : request.body->get_ref<const Json::object_t &>())
                lines << wrap(u"╟ "_qs, keyValueOf(key, value));
        }
        lines << wrap(u"║ "_qs, maskedJson(*request.body));
        lines << rule;
    }
    emitLines(lines);
}

void HttpLogger::logAnswer(const Answer &answer)
{
    if (!lcHttp().isInfoEnabled())
        return;
    QStringList lines;
    lines << wrap(
        u"╔╣ Response ║ "_qs, QString::fromLatin1(answer.method) + u" ║ "_qs + statusLine(answer));
    lines << wrap(u"║  "_qs, answer.url.toString());
    lines << rule;
    lines << bodySummary(answer);
    // Sent ahead of the body so that the debug lines land inside the frame; the closing rule
    // follows at info level whether or not they were written.
    emitLines(lines);
    emitBody(answer);
    emitLines({ rule });
}

void HttpLogger::logRefusedAnswer(const Answer &answer, const QString &kind)
{
    if (!lcHttp().isInfoEnabled())
        return;
    QStringList lines;
    lines << wrap(u"╔╣ Error ║ "_qs, statusLine(answer));
    lines << wrap(u"║  "_qs, answer.url.toString());
    lines << rule;
    lines << wrap(u"║ "_qs, kind);
    lines << bodySummary(answer);
    emitLines(lines);
    emitBody(answer);
    emitLines({ rule });
}

void HttpLogger::logFailure(const QUrl &url, const QString &kind, const QString &message)
{
    if (!lcHttp().isInfoEnabled())
        return;
    QStringList lines;
    lines << wrap(u"╔╣ Error ║ "_qs, kind);
    lines << wrap(u"║  "_qs, url.toString());
    lines << wrap(u"║ "_qs, message);
    lines << rule;
    emitLines(lines);
}

} // namespace vellora
