#pragma once

#include <QWidget>
#include <memory>

namespace vellora {

class AppRoute;
class SnackBarHost;

// The application window: the router's pages, the notice area, and the screen scaling
// that follows the window's size.
class MyApp final : public QWidget
{
    Q_OBJECT

public:
    explicit MyApp(QWidget *parent = nullptr);
    ~MyApp() override;

    AppRoute &router() const { return *m_router; }
    SnackBarHost &snackBar() const { return *m_snackBar; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_pages;
    SnackBarHost *m_snackBar;
    std::unique_ptr<AppRoute> m_router;
};

// Adds the route table's pages to a router.
void addAppRoutes(AppRoute &router);
// Lets go of what the routes share beyond the window (the details screens' image source,
// which holds the image loader and its network connections). Called before the
// application object goes: a connection closed after it is gone makes Qt complain.
void releaseAppRouteServices();

} // namespace vellora
