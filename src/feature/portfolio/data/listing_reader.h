#pragma once

#include "feature/portfolio/data/models/all_projects_response.h"

#include <QString>
#include <expected>
#include <string_view>

namespace vellora {

// Why a listing could not be read.
struct ListingFailure
{
    enum class Kind {
        NotJson, // the text is no JSON: parseJson's words ("invalid literal at byte 12")
        WrongType, // a value of the wrong type: the words of fromJson's TypeError
    };
    Kind kind = Kind::NotJson;
    QString message;
};

// Reads the listing endpoint's answer from its text straight into the records, in one pass
// and without a JSON tree between: a listing of tens of thousands of projects decodes in
// about half the time and, with no tree to take apart, frees in a fraction of it.
//
// It gives exactly what parseJson followed by AllProjectsResponse::fromJson gives: the
// same strictness, the same records, and the same failure with the same words (a text
// that is no JSON is reported before any wrong type, and a repeated key takes its last
// value). The records own their texts; nothing points into `text` afterwards.
std::expected<AllProjectsResponse, ListingFailure> readListing(std::string_view text);

} // namespace vellora
