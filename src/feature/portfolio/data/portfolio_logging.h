#pragma once

#include <QLoggingCategory>

// The developer log of the project data: debug level, so a release build stays quiet.
Q_DECLARE_LOGGING_CATEGORY(lcPortfolioData)
