/*
 * Declares lcPages, so that several sources can log through one category.
 */
#pragma once

#include <QLoggingCategory>

namespace vellora {
Q_DECLARE_LOGGING_CATEGORY(lcPages)
}
