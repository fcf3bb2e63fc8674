/*
 * Turns the bytes of a connection, fed in pieces of any size, into one HTTP/1.x request at a time.
 * feed() appends to a buffer and parse() moves through the phases head, then body or chunks and
 * trailer, until the request is complete, refused, or out of bytes. Everything behind m_position
 * is consumed; m_scanned counts the bytes after it that takeLine() has already checked. Bytes that
 * arrive after a complete request wait in the buffer until next() starts on them. A fault ends in
 * fail(), whose state further feeding does not leave.
 */
#include "http/request_parser.h"

#include <algorithm>

namespace vellora::server {

namespace {

// Counted by fieldLine(). The head and the trailer of a chunked body each get this many, as the
// count starts again at the last chunk.
constexpr int maxFields = 100;
// A chunk-size line with its extensions; anything longer is refused.
constexpr qsizetype maxChunkLine = 4096;

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only for characters that isHex() accepts. Digits sort below the letters, and setting bit 0x20
// makes a letter lower case: 'F' (0x46) becomes 'f' (0x66), which gives 5 + 10 = 15.
int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Strips spaces and tabs only. The result is a view into the caller's bytes, so it must not
// outlive them.
QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Characters of a path segment (pchar without the escape) and of a query.
bool isPathChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("-._~!$&'()*+,;=:@/").contains(c);
}

// Checks without decoding, so that decodedPath() can rely on every "%" being followed by two hex
// digits. With `query` set, "?" is allowed too, since only the first one in a target separates.
bool isValidEscaped(QByteArrayView text, bool query)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '%') {
            // An escape cut short by the end of the text, such as "%4", is refused before its
            // digits are read.
            if (i + 2 >= text.size() || !isHex(text.at(i + 1)) || !isHex(text.at(i + 2)))
                return false;
            i += 2;
        } else if (!isPathChar(c) && !(query && c == '?')) {
            return false;
        }
    }
    return true;
}

// The path decoded segment by segment, without dot segments. An encoded "/" stays inside
// its segment (written "%2F" again): were it decoded into the path, "..%2F" would climb
// out of a folder after dot segments were removed, past what a proxy in front checked.
QByteArray decodedPath(QByteArrayView path)
{
    const QList<QByteArray> segments = path.toByteArray().split('/');
    QList<QByteArray> kept;
    // A path that is not empty starts with "/", so the first piece of the split is empty and is
    // skipped.
    for (qsizetype i = 1; i < segments.size(); ++i) {
        // Decoded before it is compared with the dot segments, so "%2E%2E" counts as ".." as well.
        const QByteArray segment
            = QByteArray::fromPercentEncoding(segments.at(i)).replace('/', "%2F");
        const bool last = i + 1 == segments.size();
        if (segment == ".") {
            // A dot segment at the end leaves a folder, so an empty segment is added for the
            // closing slash: "/a/b/.." keeps "a" and "", which gives "/a/".
            if (last)
                kept.append(QByteArray());
        } else if (segment == "..") {
            // At the root there is nothing to remove, so "/../a" becomes "/a".
            if (!kept.isEmpty())
                kept.removeLast();
            if (last)
                kept.append(QByteArray());
        } else {
            kept.append(segment);
        }
    }
    return '/' + kept.join('/');
}

// uri-host [ ":" port ]: a registered name, an IPv4 address or a bracketed IP literal.
bool isValidHost(QByteArrayView host)
{
    if (host.isEmpty())
        return false;
    QByteArrayView name = host;
    if (host.front() == '[') {
        // The first place a "]" may stand is index 2, as "[]" holds no address. For "[::1]:8080"
        // it is at 4: the literal is "::1" and ":8080" is left for the port check.
        const qsizetype close = host.indexOf(']');
        if (close < 2)
            return false;
        const QByteArrayView literal = host.sliced(1, close - 1);
        if (!std::all_of(literal.begin(), literal.end(),
                [](char c) { return isHex(c) || c == ':' || c == '.' || c == 'v' || c == 'V'; }))
            return false;
        // The literal has been checked with its own set of characters, so the loop for registered
        // names below gets nothing to do.
        name = {};
        host = host.sliced(close + 1);
    } else {
        const qsizetype colon = host.indexOf(':');
        name = colon < 0 ? host : host.first(colon);
        // From here on `host` is what follows the name, with its colon, or empty when there is no
        // port.
        host = colon < 0 ? QByteArrayView() : host.sliced(colon);
        if (name.isEmpty())
            return false;
    }
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name.at(i);
        if (c == '%') {
            if (i + 2 >= name.size() || !isHex(name.at(i + 1)) || !isHex(name.at(i + 2)))
                return false;
            i += 2;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                       || QByteArrayView("-._~!$&'()*+,;=").contains(c))) {
            return false;
        }
    }
    if (host.isEmpty())
        return true;
    if (host.front() != ':')
        return false;
    const QByteArrayView port = host.sliced(1);
    // No digits at all pass as well, so "example.com:" is a valid host.
    return port.size() <= 5
        && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Joins all fields of that name into one list, as HTTP treats a repeated list field like a single
// one with commas. Elements come out in order, in lower case and without empty ones: "Keep-Alive,
// ,Upgrade" gives "keep-alive" and "upgrade". `name` must be in lower case, the form fieldLine()
// stores.
QList<QByteArray> listElements(const HttpHeaders &headers, QByteArrayView name)
{
    QList<QByteArray> elements;
    for (const auto &[key, value] : headers) {
        if (key != name)
            continue;
        for (const QByteArray &element : value.split(',')) {
            const QByteArrayView trimmed = trimmedBlanks(element);
            if (!trimmed.isEmpty())
                elements.append(trimmed.toByteArray().toLower());
        }
    }
    return elements;
}

} // namespace

// Gives the first field of that name, which must be in lower case. A missing field and an empty
// one look the same here; hasHeader() tells them apart.
QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key == name)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto &field) { return field.first == name; });
}

RequestParser::RequestParser(const HttpLimits &limits)
    : m_limits(limits)
{
}

// Returns false in every case, so that a parsing step can record its fault and stop parse() in one
// statement. The connection cannot be kept after this: where the next request would begin is no
// longer known.
bool RequestParser::fail(int status, const char *message)
{
    m_state = State::Failed;
    m_errorStatus = status;
    m_errorMessage = message;
    m_keepAlive = false;
    m_continueDue = false;
    return false;
}

// Reading the flag clears it, so one request gets at most one 100 Continue.
bool RequestParser::takeContinue()
{
    return std::exchange(m_continueDue, false);
}

RequestParser::State RequestParser::feed(QByteArrayView bytes)
{
    // The first fault stands; later bytes are not even stored.
    if (m_state == State::Failed)
        return m_state;
    // Parsed bytes are dropped now and then, so that long bodies fed in small pieces
    // cost linear time.
    if (m_position > 0 && m_position >= m_buffer.size() / 2) {
        // At least half of the buffer goes, so no more bytes are left to move than are dropped.
        // m_scanned counts from m_position and stays right when both shift together.
        m_buffer.remove(0, m_position);
        m_position = 0;
    }
    m_buffer.append(bytes);
    // With a request complete, the bytes are only kept: m_request must not change before next() is
    // called.
    if (m_state == State::NeedMore)
        parse();
    return m_state;
}

// Call once the complete request has been dealt with, since this discards it. The peer belongs to
// the connection and is carried over.
void RequestParser::next()
{
    const QHostAddress peer = m_request.peer;
    m_request = HttpRequest {};
    m_request.peer = peer;
    // Drops the finished request only. What follows m_position is the beginning of the next one,
    // sent early by the client.
    m_buffer.remove(0, m_position);
    // A large body's room goes with it, not with the connection for as long as it is kept.
    if (m_buffer.capacity() > 64 * 1024)
        m_buffer.squeeze();
    m_position = 0;
    m_scanned = 0;
    m_state = State::NeedMore;
    m_phase = Phase::Head;
    m_started = false;
    m_seenRequestLine = false;
    m_headSize = 0;
    m_fields = 0;
    m_remaining = 0;
    m_keepAlive = true;
    m_continueDue = false;
    // The next request may be in the buffer whole already, in which case no further feed() would
    // come to start it.
    parse();
}

// Gives the next line without its CRLF and moves past it. Nothing is returned both when the line
// is not all there yet and when it was refused; m_state tells which. The view points into
// m_buffer, so it must be used before the buffer changes. `limit` counts the bytes without the
// CRLF.
std::optional<QByteArrayView> RequestParser::takeLine(qsizetype limit, int tooLongStatus)
{
    const qsizetype size = m_buffer.size();
    // Goes on where the last call stopped, so a line that arrives byte by byte is not read from
    // its start each time.
    for (qsizetype i = m_position + m_scanned; i < size; ++i) {
        // Checked byte by byte, so that where the pieces of a request end does not change
        // which fault is found first. A line of `limit` bytes has its LF at limit + 1.
        if (i - m_position > limit + 1) {
            fail(tooLongStatus,
                tooLongStatus == 414 ? "The request line is too long"
                                     : "The request head is too large");
            return std::nullopt;
        }
        // Unsigned, or bytes from 0x80 up could be negative and be taken for control characters
        // below.
        const auto c = static_cast<unsigned char>(m_buffer.at(i));
        if (c == '\n') {
            // The first test keeps the look back at the CR inside the current line, and inside the
            // buffer when the line starts at 0.
            if (i == m_position || m_buffer.at(i - 1) != '\r') {
                fail(400, "A line ends in a bare LF");
                return std::nullopt;
            }
            const QByteArrayView line(m_buffer.constData() + m_position, i - 1 - m_position);
            if (line.size() > limit) {
                fail(tooLongStatus,
                    tooLongStatus == 414 ? "The request line is too long"
                                         : "The request head is too large");
                return std::nullopt;
            }
            m_position = i + 1;
            m_scanned = 0;
            return line;
        }
        if (c == '\r') {
            if (i + 1 == size) {
                m_scanned = i - m_position; // checked again with the next byte
                return std::nullopt;
            }
            if (m_buffer.at(i + 1) != '\n') {
                fail(400, "A line holds a bare CR");
                return std::nullopt;
            }
            // The next turn of the loop meets the LF and finds this CR right before it.
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            fail(400, "The request holds a control character");
            return std::nullopt;
        }
    }
    m_scanned = size - m_position;
    return std::nullopt;
}

// Runs steps until one of them lacks bytes, fails or completes the request. A step that lacks
// bytes leaves m_phase as it is, so the next feed() resumes there.
void RequestParser::parse()
{
    while (m_state == State::NeedMore) {
        switch (m_phase) {
        case Phase::Head: {
            // The request line has a limit of its own; each field line may use what the head has
            // left. headLine() checks the total again, because this limit leaves out the CRLF:
            // with 10 bytes left, a line of 10 passes here but takes 12.
            const qsizetype limit = m_seenRequestLine
                ? std::max<qsizetype>(0, m_limits.maxHeadSize - m_headSize)
                : m_limits.maxRequestLine;
            const auto line = takeLine(limit, m_seenRequestLine ? 431 : 414);
            if (!line) {
                // Bytes of a line that is not (yet) a blank one start a request; blank
                // lines before it do not.
                const qsizetype rest = m_buffer.size() - m_position;
                // A lone CR may still turn out to be the first half of a blank line, so it does
                // not count as a start.
                if (!m_started && m_state != State::Failed && rest > 0
                    && !(rest == 1 && m_buffer.at(m_position) == '\r'))
                    m_started = true;
                return;
            }
            if (!headLine(*line))
                return;
            break;
        }
        case Phase::Body:
        case Phase::ChunkData:
            if (!bodyBytes())
                return;
            break;
        case Phase::ChunkSize: {
            const auto line = takeLine(maxChunkLine, 400);
            if (!line || !chunkSizeLine(*line))
                return;
            break;
        }
        case Phase::ChunkDataEnd: {
            const qsizetype available = m_buffer.size() - m_position;
            // The first byte is judged as soon as it is there, but nothing is consumed until both
            // have come.
            if (available >= 1 && m_buffer.at(m_position) != '\r') {
                fail(400, "A chunk is longer than its size says");
                return;
            }
            if (available < 2)
                return;
            if (m_buffer.at(m_position + 1) != '\n') {
                fail(400, "A chunk is longer than its size says");
                return;
            }
            m_position += 2;
            m_phase = Phase::ChunkSize;
            break;
        }
        case Phase::Trailer: {
            // Held at zero or more because the CRLF added below can take m_headSize past the
            // maximum by two. An empty line, which ends the trailer, still fits then.
            const auto line
                = takeLine(std::max<qsizetype>(0, m_limits.maxHeadSize - m_headSize), 431);
            if (!line)
                return;
            if (line->isEmpty()) {
                complete();
                return;
            }
            m_headSize += line->size() + 2;
            if (!fieldLine(*line, true))
                return;
            break;
        }
        }
    }
}

bool RequestParser::headLine(QByteArrayView line)
{
    // Blank lines before the request line count too, so a client that sends nothing else ends in a
    // 431.
    m_headSize += line.size() + 2;
    if (m_headSize > m_limits.maxHeadSize)
        return fail(431, "The request head is too large");
    if (!m_seenRequestLine) {
        // Blank lines before a request are allowed.
        if (line.isEmpty())
            return true;
        m_started = true;
        m_seenRequestLine = true;
        return requestLine(line);
    }
    if (line.isEmpty())
        return headDone();
    return fieldLine(line, false);
}

bool RequestParser::requestLine(QByteArrayView line)
{
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    // For "GET / HTTP/1.1" the spaces are at 3 and 5. A single space makes both positions equal,
    // and two adjacent ones leave no target; both are refused here. Further spaces end up inside
    // the target and are caught below.
    if (first <= 0 || last <= first + 1 || last + 1 >= line.size())
        return fail(400, "The request line is malformed");
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, last - first - 1);
    const QByteArrayView version = line.sliced(last + 1);
    if (!isToken(method) || target.contains(' '))
        return fail(400, "The request line is malformed");
    if (version.size() != 8 || !version.startsWith("HTTP/") || version.at(6) != '.'
        || version.at(5) < '0' || version.at(5) > '9' || version.at(7) < '0' || version.at(7) > '9')
        return fail(400, "The HTTP version is malformed");
    // Any minor version of 1 passes. Later checks ask for at least 1, so "HTTP/1.2" is treated as
    // 1.1.
    if (version.at(5) != '1')
        return fail(505, "Only HTTP/1.1 is spoken here");
    // Stored before the target is checked, so a request refused for its target still carries its
    // method and target, though no path.
    m_request.minorVersion = version.at(7) - '0';
    m_request.method = method.toByteArray();
    m_request.target = target.toByteArray();

    if (target == "*") {
        if (method != "OPTIONS")
            return fail(400, "Only OPTIONS may ask for *");
        m_request.path = "*";
        return true;
    }
    QByteArrayView pathAndQuery = target;
    if (!target.startsWith('/')) {
        // The absolute form, which proxies send: the path is what follows the authority.
        const QByteArray lower
            = target.first(std::min<qsizetype>(8, target.size())).toByteArray().toLower();
        const qsizetype scheme
            = lower.startsWith("https://") ? 8 : (lower.startsWith("http://") ? 7 : -1);
        // CONNECT names a bare host and port, "example.com:443", so it ends up here and is
        // answered as unsupported rather than malformed.
        if (scheme < 0)
            return fail(method == "CONNECT" ? 501 : 400, "The request target is malformed");
        const QByteArrayView rest = target.sliced(scheme);
        qsizetype end = 0;
        while (end < rest.size() && rest.at(end) != '/' && rest.at(end) != '?')
            ++end;
        if (!isValidHost(rest.first(end)))
            return fail(400, "The request target is malformed");
        pathAndQuery = rest.sliced(end);
        if (pathAndQuery.isEmpty() || pathAndQuery.front() == '?')
            pathAndQuery = {}; // the path of an empty one is "/"
    }
    // Only the path is decoded. The query is checked and stays, as sent, in the request's target.
    const qsizetype query = pathAndQuery.indexOf('?');
    const QByteArrayView path = query < 0 ? pathAndQuery : pathAndQuery.first(query);
    if (!isValidEscaped(path, false)
        || (query >= 0 && !isValidEscaped(pathAndQuery.sliced(query + 1), true)))
        return fail(400, "The request target is malformed");
    m_request.path = path.isEmpty() ? QByteArray("/") : decodedPath(path);
    return true;
}

// `line` must not be empty, as its first byte is read at once; both callers handle the blank line
// themselves.
bool RequestParser::fieldLine(QByteArrayView line, bool trailer)
{
    if (isBlank(line.front()))
        return fail(400, "Folded header lines are not accepted");
    const qsizetype colon = line.indexOf(':');
    // No blank before the colon: two parsers could read the name differently.
    if (colon <= 0 || !isToken(line.first(colon)))
        return fail(400, "A header field is malformed");
    if (++m_fields > maxFields)
        return fail(431, "The request has too many header fields");
    if (trailer)
        return true; // checked, never used
    // Names are stored in lower case, which is what lets header(), hasHeader() and listElements()
    // compare them byte for byte.
    m_request.headers.append({ line.first(colon).toByteArray().toLower(),
        trimmedBlanks(line.sliced(colon + 1)).toByteArray() });
    return true;
}

// Checks the fields that decide how the request is framed and chooses the phase that follows. The
// order matters where several faults meet, as the first one found sets the status.
bool RequestParser::headDone()
{
    const HttpHeaders &headers = m_request.headers;
    const auto hosts = std::count_if(
        headers.begin(), headers.end(), [](const auto &field) { return field.first == "host"; });
    // An HTTP/1.0 request may leave Host out, but one that it does send must be valid.
    if ((hosts == 0 && m_request.minorVersion >= 1) || hosts > 1
        || (hosts == 1 && !isValidHost(m_request.header("host"))))
        return fail(400, "The request needs one valid Host field");

    const QList<QByteArray> connection = listElements(headers, "connection");
    m_keepAlive = m_request.minorVersion >= 1 ? !connection.contains("close")
                                              : connection.contains("keep-alive");

    std::optional<qint64> length;
    for (const auto &[name, value] : headers) {
        if (name != "content-length")
            continue;
        // Digits that do not fit a number are malformed; a number over the limit is
        // well-formed and only too large.
        bool ok = !value.isEmpty()
            && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        // toLongLong() clears `ok` when the digits overflow. Repeated fields are accepted if their
        // numbers agree, while "5, 5" in one field fails on the comma.
        const qint64 parsed = ok ? value.toLongLong(&ok) : -1;
        if (!ok || (length && *length != parsed))
            return fail(400, "The Content-Length field is malformed");
        length = parsed;
    }

    const bool hasCoding = m_request.hasHeader("transfer-encoding");
    if (hasCoding) {
        // Framing by both, or by a coding an HTTP/1.0 peer cannot know, could be read one
        // way here and another way by a proxy in front.
        if (length)
            return fail(400, "A request may not carry both Content-Length and Transfer-Encoding");
        if (m_request.minorVersion == 0)
            return fail(400, "HTTP/1.0 has no Transfer-Encoding");
        const QList<QByteArray> codings = listElements(headers, "transfer-encoding");
        // "chunked, gzip" and "chunked, chunked" leave the end of the body unclear and are
        // malformed. "gzip, chunked" is well-formed and gets the 501 below. A field without any
        // coding is refused here too.
        if (codings.isEmpty() || codings.constLast() != "chunked" || codings.count("chunked") != 1)
            return fail(400, "The body must end in the chunked coding, once");
        for (const QByteArray &coding : codings) {
            if (!isToken(coding))
                return fail(400, "The Transfer-Encoding field is malformed");
        }
        if (codings.size() > 1)
            return fail(501, "Only the chunked transfer coding is understood");
    }
    // Reached by a CONNECT whose target had the form of a path or a full URL and so passed
    // requestLine().
    if (m_request.method == "CONNECT")
        return fail(501, "CONNECT is not supported");
    // Refused on the announced size, before any of the body is stored.
    if (length && *length > m_limits.maxBodySize)
        return fail(413, "The request body is larger than 1 MiB");

    const bool bodyFollows = hasCoding || length.value_or(0) > 0;
    // HTTP/1.0 clients do not know 100 Continue; they send the body anyway.
    if (bodyFollows && m_request.minorVersion >= 1 && m_position == m_buffer.size()) {
        const QList<QByteArray> expect = listElements(headers, "expect");
        m_continueDue = expect.contains("100-continue");
    }
    if (hasCoding) {
        m_phase = Phase::ChunkSize;
    } else if (length.value_or(0) > 0) {
        m_phase = Phase::Body;
        m_remaining = *length;
    } else {
        complete();
    }
    return true;
}

// Reads the size, checks the extensions and picks the next phase: data for a size above zero, the
// trailer for zero.
bool RequestParser::chunkSizeLine(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && isHex(line.at(i)))
        ++i;
    if (i == 0)
        return fail(400, "A chunk size must be hexadecimal digits");
    // A size too long to be a number is malformed; one over the limit is only too large.
    qsizetype significant = 0;
    while (significant < i && line.at(significant) == '0')
        ++significant;
    // Fifteen hex digits are 60 bits, which fit a qint64. Leading zeros do not count: "0000001A"
    // has two significant digits and gives 1 * 16 + 10 = 26.
    if (i - significant > 15)
        return fail(400, "A chunk size is too long to be read");
    qint64 size = 0;
    for (qsizetype d = significant; d < i; ++d)
        size = size * 16 + hexValue(line.at(d));
    // Extensions: *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ), read
    // and checked, never used.
    const auto skipBlanks = [&] {
        while (i < line.size() && isBlank(line.at(i)))
            ++i;
    };
    const auto token = [&] {
        const qsizetype start = i;
        while (i < line.size() && isTokenChar(line.at(i)))
            ++i;
        return i > start;
    };
    while (i < line.size()) {
        skipBlanks();
        if (i == line.size() || line.at(i) != ';')
            return fail(400, "A chunk extension is malformed");
        ++i;
        skipBlanks();
        if (!token())
            return fail(400, "A chunk extension is malformed");
        // Blanks that are not followed by "=" belong to the next extension, and blanks at
        // the end of the line are refused with it.
        const qsizetype afterName = i;
        skipBlanks();
        if (i < line.size() && line.at(i) == '=') {
            ++i;
            skipBlanks();
            if (i < line.size() && line.at(i) == '"') {
                ++i;
                bool closed = false;
                while (i < line.size() && !closed) {
                    const char c = line.at(i++);
                    if (c == '"')
                        closed = true;
                    else if (c == '\\' && i < line.size())
                        ++i;
                }
                if (!closed)
                    return fail(400, "A chunk extension is malformed");
            } else if (!token()) {
                return fail(400, "A chunk extension is malformed");
            }
        } else {
            // In "5;a ;b" this goes back to just after "a", and the next turn skips the blank and
            // finds the ";".
            i = afterName;
        }
    }
    // Counts the chunks already stored, so many small ones meet the same limit as a large one,
    // before the data of this chunk is read.
    if (m_request.body.size() + size > m_limits.maxBodySize)
        return fail(413, "The request body is larger than 1 MiB");
    if (size == 0) {
        m_phase = Phase::Trailer;
        // The trailer gets the full allowance of bytes and fields, whatever the head used.
        m_headSize = 0;
        m_fields = 0;
    } else {
        m_phase = Phase::ChunkData;
        m_remaining = size;
    }
    return true;
}

// Moves what is there to the body, but no more than is still due, so that the bytes of a following
// request stay in the buffer. Returns false only when there was nothing to take.
bool RequestParser::bodyBytes()
{
    const qint64 taken = std::min<qint64>(m_remaining, m_buffer.size() - m_position);
    if (taken <= 0)
        return false;
    m_request.body.append(m_buffer.constData() + m_position, qsizetype(taken));
    m_position += qsizetype(taken);
    m_remaining -= taken;
    if (m_remaining == 0) {
        if (m_phase == Phase::ChunkData)
            m_phase = Phase::ChunkDataEnd;
        else
            complete();
    }
    return true;
}

void RequestParser::complete()
{
    m_state = State::Complete;
    // The whole body has come, so a 100 Continue not yet sent has no use any more.
    m_continueDue = false;
}

} // namespace vellora::server
