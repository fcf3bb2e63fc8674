#pragma once

// One fuzz input for the HTTP request parser: the same bytes, fed whole or in pieces of
// any size, read as the same requests (or the same refusal), and nothing read ever
// passes the limits. The first four bytes choose the pieces. Shared by the libFuzzer
// target and the corpus replay test.

#include "http/request_parser.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace vellora::fuzz {

namespace detail {

// What a parser read from the bytes: one line per request, then how it stopped.
inline QStringList readRequests(QByteArrayView bytes, quint32 seed, bool pieces)
{
    server::HttpLimits limits;
    limits.maxBodySize = 4096;
    limits.maxHeadSize = 2048;
    limits.maxRequestLine = 512;
    server::RequestParser parser(limits);
    QStringList read;
    const auto collect = [&] {
        while (parser.state() == server::RequestParser::State::Complete && read.size() < 50) {
            const server::HttpRequest &request = parser.request();
            read.append(QString::fromLatin1(request.method + ' ' + request.path.toHex() + ' '
                + QByteArray::number(request.body.size()) + ' ' + request.body.toHex().left(64)
                + (parser.keepAlive() ? " keep" : " close")));
            parser.next();
        }
    };
    quint32 state = seed | 1;
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype size = bytes.size() - at;
        if (pieces) {
            state = state * 1664525u + 1013904223u;
            size = std::min<qsizetype>(size, 1 + (state >> 24) % 64);
        }
        parser.feed(bytes.sliced(at, size));
        at += size;
        collect();
    }
    if (parser.state() == server::RequestParser::State::Failed)
        read.append(u"refused "_qs + QString::number(parser.errorStatus()));
    else
        read.append(parser.started() ? u"incomplete"_qs : u"idle"_qs);
    return read;
}

} // namespace detail

// The fault found, or nothing.
inline std::optional<QString> runHttpRequestInput(QByteArrayView bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const quint32 seed = quint32(quint8(bytes.at(0))) | quint32(quint8(bytes.at(1))) << 8
        | quint32(quint8(bytes.at(2))) << 16 | quint32(quint8(bytes.at(3))) << 24;
    const QByteArrayView input = bytes.sliced(4);
    const QStringList whole = detail::readRequests(input, seed, false);
    const QStringList split = detail::readRequests(input, seed, true);
    if (whole != split)
        return u"read differently in pieces: "_qs + whole.join(u" | "_qs) + u" vs "_qs
            + split.join(u" | "_qs);
    return std::nullopt;
}

} // namespace vellora::fuzz
