#pragma once

#include "feature/links/link_entry.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vellora {

class BaseApiServices;

// The outcome of a change to a link: done, or the server's reason why not (no reason
// when the server could not be reached).
struct LinkActionResult
{
    bool done = false;
    QString message;
};

// The server's link endpoints, with the stored access code.
class LinksApi
{
public:
    virtual ~LinksApi() = default;

    // Nothing when the server cannot be reached or refuses.
    virtual QCoro::Task<std::optional<LinksAnswer>> fetchLinks() = 0;
    virtual QCoro::Task<LinkActionResult> revoke(QString link) = 0;
    // days 0: the link no longer expires; otherwise it works for that many days from now.
    virtual QCoro::Task<LinkActionResult> extend(QString link, int days) = 0;
};

class NetworkLinksApi final : public LinksApi
{
public:
    // api null: the client's one API service.
    explicit NetworkLinksApi(BaseApiServices *api = nullptr);

    QCoro::Task<std::optional<LinksAnswer>> fetchLinks() override;
    QCoro::Task<LinkActionResult> revoke(QString link) override;
    QCoro::Task<LinkActionResult> extend(QString link, int days) override;

private:
    QCoro::Task<LinkActionResult> change(QString path, Json body);

    BaseApiServices *m_api;
};

} // namespace vellora
