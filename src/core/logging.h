#pragma once

#include <QLoggingCategory>

// One category per area; switch any of them off with QT_LOGGING_RULES.
Q_DECLARE_LOGGING_CATEGORY(lcCore)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
