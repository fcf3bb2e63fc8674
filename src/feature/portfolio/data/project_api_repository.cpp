#include "feature/portfolio/data/project_api_repository.h"

#include "core/errors.h"
#include "core/on_worker.h"
#include "core/server_config.h"
#include "feature/portfolio/data/listing_reader.h"
#include "network/app_exception.h"
#include "network/json_reader.h"
#include "network/network_api_service.h"
#include "network/network_logging.h"

#include <QCoro/QCoroFuture>

namespace vellora {

namespace {

// Above this size reading a listing takes long enough to be felt as a frozen window, so
// it runs on a worker thread.
constexpr qsizetype readOnWorkerBytes = 512 * 1024;

const QString unreadableAnswer = u"The server's answer could not be read."_qs;
const QString webPageAnswer
    = u"The server answered with a web page instead of the portfolio: a network sign-in "
      u"page or a proxy may be in the way. Open a web browser to check the connection, "
      u"then try again."_qs;

bool looksLikeWebPage(const QByteArray &bytes)
{
    const QByteArray start = bytes.left(512).trimmed().toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html")
        || start.contains("<body") || start.contains("<head");
}

// Held apart from std::expected, which a QCoro task cannot carry with g++ 12.
struct ReadListing
{
    std::optional<AllProjectsResponse> records;
    ListingFailure failure;
};

ReadListing readNow(const QByteArray &bytes)
{
    auto read = readListing(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!read)
        return { std::nullopt, std::move(read.error()) };
    return { std::move(*read), {} };
}

// Takes the only reference to the text, and lets go of it as soon as the records are read:
// a large listing's text is hundreds of megabytes.
QCoro::Task<ReadListing> readListingOf(QByteArray bytes)
{
    if (bytes.size() <= readOnWorkerBytes)
        co_return readNow(bytes);
    // The text goes with the work and is freed on the worker once read.
    auto work = [bytes = std::move(bytes)] { return readNow(bytes); };
    QCoro::Task<ReadListing> read = onWorker(std::move(work));
    co_return co_await read;
}

// The words a debug line gives a failed request, whatever was raised.
QString failureText(const std::exception_ptr &raised)
{
    try {
        std::rethrow_exception(raised);
    } catch (const AppException &error) {
        return error.toString();
    } catch (const std::exception &error) {
        return errorText(error);
    } catch (...) {
        return u"unknown error"_qs;
    }
}

// A body that decodes to null, which the decoded call takes for no answer.
bool isNullDocument(const QByteArray &bytes)
{
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    const auto isBlank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text == "null";
}

} // namespace

QCoro::Task<std::optional<Json>> postAbsorbingErrors(
    BaseApiServices *api, Json body, QString url, QString *whyNot)
{
    QString failure;
    try {
        co_return co_await api->callPostApiResponseExplained(
            std::move(body), std::move(url), whyNot);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // The same words for every repository call.
    qCDebug(lcNetwork).noquote() << u"authLoginApiError: "_qs + failure;
    co_return std::nullopt;
}

QCoro::Task<ListingAnswer> postForListing(
    BaseApiServices *api, Json body, QString url, QString *whyNot)
{
    std::optional<AnswerBytes> answer;
    QString failure;
    try {
        answer = co_await api->callPostApiBytesExplained(
            std::move(body), std::move(url), whyNot, NetworkApiService::listingMaxBodyBytes);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!failure.isNull()) {
        qCDebug(lcNetwork).noquote() << u"authLoginApiError: "_qs + failure;
        co_return {};
    }
    if (!answer)
        co_return {};
    if (!answer->json) {
        // A text is no listing, whatever it says. A web page is what a network's sign-in
        // page or a proxy gives in place of the server: said so, as the type error alone
        // would leave the user guessing.
        if (looksLikeWebPage(answer->bytes))
            co_return ListingAnswer { std::nullopt, webPageAnswer };
        co_return ListingAnswer { std::nullopt,
            typeErrorText(JsonPath {}, "an object", Json(std::string())) };
    }
    if (isNullDocument(answer->bytes)) {
        if (whyNot)
            *whyNot = unreadableAnswer;
        co_return {};
    }
    ReadListing read = co_await readListingOf(std::exchange(answer->bytes, QByteArray()));
    answer.reset();
    if (read.records)
        co_return ListingAnswer { std::move(read.records), {} };
    if (read.failure.kind == ListingFailure::Kind::WrongType)
        co_return ListingAnswer { std::nullopt, read.failure.message };
    if (whyNot)
        *whyNot = unreadableAnswer;
    qCDebug(lcNetwork).noquote() << u"OnApiError: The answer is not valid JSON: "_qs
            + read.failure.message;
    co_return {};
}

std::optional<AllProjectsResponse> ListingAnswer::take()
{
    if (!wrongType.isNull())
        throw TypeError(wrongType);
    return std::move(records);
}

ProjectApiRepository::ProjectApiRepository(BaseApiServices *api)
    : m_api(api)
{
}

QCoro::Task<std::optional<Json>> ProjectApiRepository::fetchDataApi(Json body, QString url)
{
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    QString whyNot;
    std::optional<Json> answer
        = co_await postAbsorbingErrors(api, std::move(body), std::move(url), &whyNot);
    m_lastFailureReason = answer ? QString() : whyNot;
    m_lastRetryAfter = answer ? std::nullopt : api->lastRetryAfterSeconds();
    co_return answer;
}

QCoro::Task<std::optional<AllProjectsResponse>> ProjectApiRepository::fetchListing(
    Json body, QString url)
{
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    QString whyNot;
    ListingAnswer answer = co_await postForListing(api, std::move(body), std::move(url), &whyNot);
    // An answer of the wrong shape is an answer: no reason, no wait.
    const bool answered = answer.records || !answer.wrongType.isNull();
    m_lastFailureReason = answered ? QString() : whyNot;
    m_lastRetryAfter = answered ? std::nullopt : api->lastRetryAfterSeconds();
    co_return answer.take();
}

QCoro::Task<std::optional<Json>> ProjectApiRepository::getLinkApi(Json body)
{
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    co_return co_await postAbsorbingErrors(
        api, std::move(body), ServerConfig::endpoint(u"/project/addProjectIds/"_qs));
}

} // namespace vellora
