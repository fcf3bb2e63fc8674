#pragma once

#include "store/portfolio_store.h"

#include <QImage>
#include <QList>
#include <QString>
#include <expected>

namespace vellora::server {

// Sample media drawn on the spot, so that the sample portfolio needs no downloads.
namespace media_painter {

QImage logo(const QString &name);
// A made-up app screen for a project: portrait for phone apps, landscape otherwise.
QImage screenshot(const ImportProject &project, int index);

// Draws every image that the sample refers to and that the folder lacks, and copies the
// built-in sample video there when the build made one. Returns the number of files made.
std::expected<int, QString> ensureSampleMedia(
    const QList<ImportOrganization> &organizations, const QString &directory);

} // namespace media_painter

} // namespace vellora::server
