#pragma once

#include <QLoggingCategory>

// Debug lines of the server access ("OnApiError: ", "authLoginApiError: "); off in
// release builds unless QT_LOGGING_RULES turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
// Every request, answer and error on the wire; switch off with
// QT_LOGGING_RULES="vellora.network.http=false".
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
