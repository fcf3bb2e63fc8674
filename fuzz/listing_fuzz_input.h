#pragma once

// One fuzz input for the listing reader, checked against the way through a tree that it
// replaces (parseJson, then AllProjectsResponse::fromJson): both must give the same records,
// or both fail with the same words. Shared by the libFuzzer target and the corpus replay
// test.

#include "core/errors.h"
#include "feature/portfolio/data/listing_reader.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "network/json_parser.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <string_view>

namespace vellora::fuzz {

// The difference found, or nothing when both ways agree.
inline std::optional<QString> runListingInput(QByteArrayView bytes)
{
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    std::optional<AllProjectsResponse> theirs;
    std::optional<ListingFailure> theirFailure;
    if (const auto tree = parseJson(text); !tree) {
        theirFailure = ListingFailure { ListingFailure::Kind::NotJson, tree.error() };
    } else {
        try {
            theirs = AllProjectsResponse::fromJson(*tree);
        } catch (const TypeError &error) {
            theirFailure = ListingFailure { ListingFailure::Kind::WrongType, error.text() };
        }
    }
    const auto ours = readListing(text);
    const auto kindName = [](ListingFailure::Kind kind) {
        return kind == ListingFailure::Kind::NotJson ? QStringLiteral("not JSON")
                                                     : QStringLiteral("wrong type");
    };
    if (!ours) {
        if (!theirFailure)
            return QStringLiteral("refused what the tree reads: ") + ours.error().message;
        if (ours.error().kind != theirFailure->kind
            || ours.error().message != theirFailure->message)
            return QStringLiteral("failures differ: ") + kindName(ours.error().kind)
                + QStringLiteral(", ") + ours.error().message + QStringLiteral(" against ")
                + kindName(theirFailure->kind) + QStringLiteral(", ") + theirFailure->message;
        return std::nullopt;
    }
    if (theirFailure)
        return QStringLiteral("read what the tree refuses: ") + theirFailure->message;
    // The records' own map form holds every field read, dates to the millisecond with
    // their zone, and the kind of every number of "deletedAt".
    const auto dump = [](const AllProjectsResponse &records) {
        return QString::fromStdString(
            records.toJson().dump(-1, ' ', false, Json::error_handler_t::strict));
    };
    const QString ourRecords = dump(*ours);
    const QString theirRecords = dump(*theirs);
    if (ourRecords != theirRecords)
        return QStringLiteral("records differ: ") + ourRecords + QStringLiteral(" against ")
            + theirRecords;
    return std::nullopt;
}

} // namespace vellora::fuzz
