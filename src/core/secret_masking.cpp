#include "core/secret_masking.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

namespace vellora {

namespace {

// A code shorter than this would mask ordinary words of a message ("code" in "Invalid
// access code"); an echo of the request still loses it through its field name.
constexpr qsizetype shortestMasked = 6;
// Codes of earlier sign-ins in the same run are kept a while: a late answer may echo one.
constexpr qsizetype rememberedCodes = 8;

struct Secrets
{
    QMutex mutex;
    QStringList codes;
};

Secrets &secrets()
{
    static Secrets instance;
    return instance;
}

} // namespace

void rememberSecret(const QString &secret)
{
    const QString code = secret.trimmed();
    if (code.size() < shortestMasked)
        return;
    Secrets &all = secrets();
    const QMutexLocker lock(&all.mutex);
    all.codes.removeAll(code);
    all.codes.prepend(code);
    while (all.codes.size() > rememberedCodes)
        all.codes.removeLast();
}

void forgetSecretsForTesting()
{
    Secrets &all = secrets();
    const QMutexLocker lock(&all.mutex);
    all.codes.clear();
}

QString maskSecrets(const QString &text)
{
    if (text.isEmpty())
        return text;
    // "accessCode": "…" as JSON (also with its quotes escaped inside another text), and
    // accessCode=… as a form or query field: whatever code it holds, known or not.
    static const QRegularExpression jsonField(
        QStringLiteral(R"((\\?"accessCode\\?"\s*:\s*)(\\?")(?:\\\\|\\[^"]|[^"\\])*(\\?"))"));
    static const QRegularExpression formField(QStringLiteral(R"((\baccessCode=)[^&\s"']*)"));
    QString result = text;
    result.replace(jsonField, QStringLiteral("\\1\\2********\\3"));
    result.replace(formField, QStringLiteral("\\1********"));
    Secrets &all = secrets();
    const QMutexLocker lock(&all.mutex);
    for (const QString &code : std::as_const(all.codes))
        result.replace(code, maskedSecret.toString());
    return result;
}

} // namespace vellora
