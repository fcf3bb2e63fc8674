#pragma once

#include "media/image_source.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace vellora::test {

// Answers image loads from a table: a known address gets a small picture, "fail:" ones
// and unknown ones a null image. Answers arrive on the next turn of the event loop, or
// only when release() is called while holding is on.
class FakeImageSource final : public ImageSource
{
public:
    Ticket load(const QString &url, QObject *context, Callback callback) override
    {
        const Ticket ticket = m_next++;
        requested.append(url);
        m_pending.insert(ticket, { QPointer<QObject>(context), url, std::move(callback) });
        if (!holding)
            QTimer::singleShot(0, &m_context, [this, ticket] { answer(ticket); });
        return ticket;
    }
    void cancel(Ticket ticket) override { m_pending.remove(ticket); }

    void release()
    {
        const auto tickets = m_pending.keys();
        for (Ticket ticket : tickets)
            answer(ticket);
    }

    bool holding = false;
    QStringList requested;

private:
    struct Pending
    {
        QPointer<QObject> context;
        QString url;
        Callback callback;
    };
    void answer(Ticket ticket)
    {
        const Pending pending = m_pending.take(ticket);
        if (!pending.context || !pending.callback)
            return;
        QImage image;
        if (!pending.url.startsWith(u"fail")) {
            image = QImage(40, 30, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
        }
        pending.callback(image);
    }
    QHash<Ticket, Pending> m_pending;
    QObject m_context; // answers due after the fake is gone are dropped with it
    Ticket m_next = 1;
};

} // namespace vellora::test
