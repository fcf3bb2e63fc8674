#include "feature/portfolio/data/project_api_repository.h"

#include "core/errors.h"
#include "core/on_worker.h"
#include "core/server_config.h"
#include "feature/portfolio/data/listing_reader.h"
#include "network/http_logger.h"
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

std::optional<Json> valueOrLogged(Result<JsonAnswer> answer)
{
    if (answer)
        return std::move(answer->json);
    // The server's words may echo a link.
    qCDebug(lcNetwork).noquote() << u"authLoginApiError: "_qs
            + HttpLogger::maskedText(answer.error().message);
    return std::nullopt;
}

QCoro::Task<ListingAnswer> postForListing(BaseApiServices *api, Json body, QString url)
{
    Result<AnswerBytes> answer = co_await api->callPostApiBytes(
        std::move(body), std::move(url), NetworkApiService::listingMaxBodyBytes);
    if (!answer) {
        qCDebug(lcNetwork).noquote()
            << u"authLoginApiError: "_qs + HttpLogger::maskedText(answer.error().message);
        co_return ListingAnswer { std::nullopt, {}, std::move(answer.error()) };
    }
    const Failure unreadable { unreadableAnswer, Failure::Kind::Unreadable };
    if (!answer->json) {
        // A text is no listing, whatever it says. A web page is what a network's sign-in
        // page or a proxy gives in place of the server: said so, as the type error alone
        // would leave the user guessing.
        if (looksLikeWebPage(answer->bytes))
            co_return ListingAnswer { std::nullopt, webPageAnswer, {} };
        co_return ListingAnswer { std::nullopt,
            typeErrorText(JsonPath {}, "an object", Json(std::string())), {} };
    }
    if (isNullDocument(answer->bytes))
        co_return ListingAnswer { std::nullopt, {}, unreadable };
    ReadListing read = co_await readListingOf(std::exchange(answer->bytes, QByteArray()));
    answer = std::unexpected(Failure {});
    if (read.records)
        co_return ListingAnswer { std::move(read.records), {}, {} };
    if (read.failure.kind == ListingFailure::Kind::WrongType)
        co_return ListingAnswer { std::nullopt, read.failure.message, {} };
    qCDebug(lcNetwork).noquote() << u"OnApiError: The answer is not valid JSON: "_qs
            + read.failure.message;
    co_return ListingAnswer { std::nullopt, {}, unreadable };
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
    Result<JsonAnswer> answer = co_await api->callPostApiResponse(std::move(body), std::move(url));
    m_lastFailureReason = answer ? QString() : answer.error().message;
    m_lastRetryAfter = answer ? std::nullopt : api->lastRetryAfterSeconds();
    co_return valueOrLogged(std::move(answer));
}

QCoro::Task<std::optional<AllProjectsResponse>> ProjectApiRepository::fetchListing(
    Json body, QString url)
{
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    ListingAnswer answer = co_await postForListing(api, std::move(body), std::move(url));
    // An answer of the wrong shape is an answer: no reason, no wait.
    const bool answered = answer.records || !answer.wrongType.isNull();
    m_lastFailureReason = answered ? QString() : answer.failure.message;
    m_lastRetryAfter = answered ? std::nullopt : api->lastRetryAfterSeconds();
    co_return answer.take();
}

QCoro::Task<std::optional<Json>> ProjectApiRepository::getLinkApi(Json body)
{
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    Result<JsonAnswer> answer = co_await api->callPostApiResponse(
        std::move(body), ServerConfig::endpoint(u"/project/addProjectIds/"_qs));
    co_return valueOrLogged(std::move(answer));
}

} // namespace vellora
