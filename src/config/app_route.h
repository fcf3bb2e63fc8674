#pragma once

#include "core/navigation.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QStackedLayout;

namespace vellora {

class SnackBarHost;

// The path router of the window. A route shows one page; secondary pages and dialogs
// are pushed above it and closed by pop(). go() replaces everything with the target page.
class AppRoute final : public Navigator
{
    Q_OBJECT

public:
    using PageFactory = std::function<QWidget *()>;

    // host is the widget that shows the pages; notices go to snackBar.
    AppRoute(QWidget *host, SnackBarHost *snackBar, QObject *parent = nullptr);
    ~AppRoute() override;

    void addRoute(const QString &path, PageFactory factory);

    void go(const QString &path) override;
    void showNotice(const QString &text, const QColor &backgroundColor) override;

    // A page above the current one (details page, viewers).
    void push(QWidget *page);
    // A dialog over the current page, on a dimmed backdrop; a tap on the backdrop pops it
    // when dismissible.
    void pushDialog(QWidget *dialog, bool dismissible = true);
    // Closes the top page or dialog; the route's own page stays.
    void pop();
    bool canPop() const;

    QString location() const { return m_location; }
    QWidget *currentPage() const;
    int depth() const { return int(m_stack.size()); }

signals:
    void locationChanged(const QString &path);

private:
    QWidget *makePage(const QString &path);
    void clearStack();

    QPointer<QWidget> m_host;
    QPointer<SnackBarHost> m_snackBar;
    QStackedLayout *m_layout;
    QHash<QString, PageFactory> m_routes;
    QList<QPointer<QWidget>> m_stack;
    QString m_location;
};

} // namespace vellora
