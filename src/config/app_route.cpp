/*
 * Keeps the window's pages as a stack, with the route's page at the bottom and pushed pages and
 * dialogs above it. go() empties the stack and builds the page from the factory stored for the
 * path, while push() and pop() work on the top entry alone. A dialog takes part as an ordinary
 * entry, wrapped in a backdrop that fills the host. The stack holds QPointers, so an entry whose
 * widget was destroyed elsewhere reads as null.
 */
#include "config/app_route.h"

#include "core/logging.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace vellora {

namespace {

class NotFoundPage final : public QWidget
{
public:
    NotFoundPage()
    {
        setObjectName(QStringLiteral("notFoundPage"));
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(QStringLiteral("Page not found"), this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(Theme::font(18));
        layout->addWidget(label);
    }
};

// Dims the page below a dialog and centres the dialog on it.
class DialogBackdrop final : public QWidget
{
public:
    DialogBackdrop(QWidget *dialog, bool dismissible, std::function<void()> dismiss)
        : m_dialog(dialog)
        , m_dismissible(dismissible)
        , m_dismiss(std::move(dismiss))
    {
        setObjectName(QStringLiteral("dialogBackdrop"));
        // The backdrop now owns the dialog, so deleting the stack entry deletes both, and the
        // dialog's geometry is in backdrop coordinates.
        dialog->setParent(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor(0, 0, 0, 110));
    }
    void resizeEvent(QResizeEvent *) override
    {
        // A 400 by 300 dialog on a 1280 by 800 backdrop lands at (440, 250). A hint larger than
        // the backdrop is cut to its size, which keeps the offsets from going negative.
        const QSize size = m_dialog->sizeHint().boundedTo(this->size());
        m_dialog->setGeometry(
            QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A press that the dialog's widgets ignore travels up to the backdrop, so the position
        // decides whether it was really outside.
        if (m_dismissible && !m_dialog->geometry().contains(event->position().toPoint()))
            m_dismiss();
    }

private:
    QWidget *m_dialog;
    bool m_dismissible;
    std::function<void()> m_dismiss;
};

} // namespace

AppRoute::AppRoute(QWidget *host, SnackBarHost *snackBar, QObject *parent)
    : Navigator(parent)
    , m_host(host)
    , m_snackBar(snackBar)
    , m_layout(new QStackedLayout(host))
{
    // Keeps the lower pages visible; by default only the current one is, and a backdrop would have
    // nothing to dim.
    m_layout->setStackingMode(QStackedLayout::StackAll);
    m_layout->setContentsMargins(0, 0, 0, 0);
}

AppRoute::~AppRoute() = default;

void AppRoute::addRoute(const QString &path, PageFactory factory)
{
    // Adding a path a second time replaces its factory.
    m_routes.insert(path, std::move(factory));
}

QWidget *AppRoute::makePage(const QString &path)
{
    const auto found = m_routes.constFind(path);
    QWidget *page = found != m_routes.cend() ? (*found)() : new NotFoundPage;
    page->setProperty("routePath", path);
    return page;
}

namespace {
// For the log: what the page calls itself, else its class.
QString pageName(const QWidget *page)
{
    return page->objectName().isEmpty() ? QString::fromLatin1(page->metaObject()->className())
                                        : page->objectName();
}
} // namespace

void AppRoute::clearStack()
{
    for (const QPointer<QWidget> &page : std::as_const(m_stack)) {
        if (page) {
            // Hidden at once but deleted from the event loop, because the call may come from a
            // handler of this very page.
            page->hide();
            page->deleteLater();
        }
    }
    m_stack.clear();
}

void AppRoute::go(const QString &path)
{
    if (!m_host)
        return;
    clearStack();
    // Set before the factory runs, so a page that asks for the location while being built gets its
    // own path.
    m_location = path;
    QWidget *page = makePage(path);
    m_stack.append(page);
    m_layout->addWidget(page);
    m_layout->setCurrentWidget(page);
    page->show();
    page->setFocus();
    qCDebug(lcApp).noquote() << u"Route:"_qs << path;
    emit locationChanged(path);
}

void AppRoute::showNotice(const QString &text, const QColor &backgroundColor)
{
    if (m_snackBar)
        m_snackBar->showNotice(text, backgroundColor);
}

void AppRoute::push(QWidget *page)
{
    qCDebug(lcApp).noquote() << u"Pushed:"_qs << pageName(page);
    m_stack.append(page);
    m_layout->addWidget(page);
    m_layout->setCurrentWidget(page);
    page->show();
    page->raise();
    page->setFocus();
}

void AppRoute::pushDialog(QWidget *dialog, bool dismissible)
{
    QPointer<QWidget> guard(dialog);
    // Pops only while this dialog's backdrop is the top entry, so a late press cannot close
    // something pushed above it.
    auto *backdrop = new DialogBackdrop(dialog, dismissible, [this, guard] {
        if (guard && !m_stack.isEmpty() && m_stack.last() == guard->parentWidget())
            pop();
    });
    push(backdrop);
    // Changing a widget's parent hides it, so the dialog needs a show() of its own.
    dialog->show();
    dialog->setFocus();
}

void AppRoute::pop()
{
    // With one entry left this returns, so the host is not left without a page.
    if (!canPop())
        return;
    QPointer<QWidget> top = m_stack.takeLast();
    if (top) {
        qCDebug(lcApp).noquote() << u"Popped:"_qs << pageName(top);
        top->hide();
        top->deleteLater();
    }
    if (QWidget *page = currentPage()) {
        m_layout->setCurrentWidget(page);
        // The keyboard comes back with the page, so that Escape goes on closing pages.
        if (!page->isAncestorOf(QApplication::focusWidget()))
            page->setFocus();
    }
}

bool AppRoute::canPop() const
{
    return m_stack.size() > 1;
}

QWidget *AppRoute::currentPage() const
{
    return m_stack.isEmpty() ? nullptr : m_stack.last().data();
}

} // namespace vellora
