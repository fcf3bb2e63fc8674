#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vellora {

// One portfolio link of the organisation, as the server lists it.
struct LinkEntry
{
    enum class State { Active, Expired, Revoked };

    QString link; // the public address
    QStringList projects;
    QDateTime created;
    QString createdBy; // the e-mail address of the code that made it, or ""
    std::optional<QDateTime> expires; // none: never
    qint64 views = 0;
    std::optional<QDateTime> lastViewed;
    State state = State::Active;

    // What the prospect looked at, from servers that report it (`reportsAttention`).
    struct Visit
    {
        QDateTime when;
        qint64 seconds = 0; // in sight
    };
    struct ProjectAttention
    {
        QString project;
        qint64 seconds = 0; // on screen, in all visits
        qint64 opened = 0; // screenshots or videos opened
    };
    bool reportsAttention = false;
    QList<Visit> visits; // newest first
    QList<ProjectAttention> attention; // most looked at first

    // Reads one entry of the list; nothing when it lacks its address.
    static std::optional<LinkEntry> fromJson(const Json &value);
};

struct LinksAnswer
{
    QList<LinkEntry> links; // newest first
    std::optional<int> defaultExpiryDays; // the server's lifetime for new links; none: never

    // Nothing when the answer is not a successful list.
    static std::optional<LinksAnswer> fromJson(const Json &answer);
};

} // namespace vellora
