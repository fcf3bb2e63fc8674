#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>

namespace vellora {

// Writes every request, answer and error of the API service to the "vellora.network.http"
// category, in lines of at most lineWidth characters. The value of "accessCode" never
// reaches a line, wherever it stands in a body. Nothing is formatted while the category is
// switched off.
class HttpLogger final
{
public:
    HttpLogger() = delete;

    static constexpr qsizetype lineWidth = 90;
    // A listing answer can be megabytes; writing all of it would stall the window and
    // bury the console, so bodies are cut after this many characters.
    static constexpr qsizetype maxBodyCharacters = 16 * 1024;

    struct Request
    {
        QByteArray method;
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        std::chrono::milliseconds connectTimeout;
        std::chrono::milliseconds receiveTimeout;
        int maxRedirects = 0;
        const Json *body = nullptr;
    };

    struct Answer
    {
        QByteArray method;
        QUrl url;
        int status = 0;
        QString reason;
        qint64 elapsedMs = 0;
        const Json *body = nullptr;
        qsizetype bodyBytes = 0;
    };

    static void logRequest(const Request &request);
    static void logAnswer(const Answer &answer);
    // An error that came with an answer.
    static void logRefusedAnswer(const Answer &answer, const QString &kind);
    // An error without an answer (time-out, certificate, connection).
    static void logFailure(const QUrl &url, const QString &kind, const QString &message);

    // Compact JSON with every "accessCode" value masked, cut after `limit` characters.
    static QString maskedJson(const Json &value, qsizetype limit = maxBodyCharacters);
    // A text with the access codes masked and link tokens cut, as bodies are written.
    static QString maskedText(const QString &text);
    // Whether a text of maskedJson was cut.
    static bool isCut(const QString &masked);
    // Splits text into lines of at most `width` characters (code points), each starting
    // with `prefix`.
    static QStringList wrap(
        const QString &prefix, const QString &text, qsizetype width = lineWidth);
};

} // namespace vellora
