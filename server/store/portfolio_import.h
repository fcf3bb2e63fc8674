#pragma once

#include "store/portfolio_store.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <expected>

namespace vellora::server {

// Reads a portfolio file (the bundled sample has the same form):
//
//   {"organizations": [{"name", "code", "logo", "projects": [{"id", "name", "logo",
//     "description", "domains": [..], "platforms": [..], "technologies": [..], "duration",
//     "teamSize", "website", "video", "screenshots": [..], "iosAppStoreLink",
//     "androidPlayStoreLink", "clientName", "clientCountry", "status", "createdDate"}]}]}
//
// Only "name" is required. Logos, screenshots and videos are media file names in the data
// folder's media/ or http(s) addresses; links are http(s) addresses. Any other key, or a
// value of the wrong type, is an error that names where it is.
std::expected<QList<ImportOrganization>, QString> parsePortfolio(const QByteArray &json);

} // namespace vellora::server
