#pragma once

#include <QObject>
#include <QSizeF>

namespace vellora {

// Converts design sizes (against a 1024 x 1366 design) to window units:
//   w  = v * W / 1024
//   h  = v * max(H, 700) / 1366
//   sp = v * W / 1024
//   r  = v * min(W / 1024, max(H, 700) / 1366)
// The factors follow the window; screens listen to metricsChanged and lay themselves
// out again, keeping their state.
class ScreenUtil final : public QObject
{
    Q_OBJECT

public:
    static constexpr double designWidth = 1024;
    static constexpr double designHeight = 1366;
    static constexpr double minimumHeight = 700;

    static ScreenUtil &instance();

    void setWindowSize(const QSizeF &size);
    QSizeF windowSize() const { return m_size; }

    double scaleWidth() const { return m_size.width() / designWidth; }
    double scaleHeight() const { return qMax(m_size.height(), minimumHeight) / designHeight; }

    double w(double v) const { return v * scaleWidth(); }
    double h(double v) const { return v * scaleHeight(); }
    double sp(double v) const { return v * scaleWidth(); }
    double r(double v) const { return v * qMin(scaleWidth(), scaleHeight()); }

signals:
    void metricsChanged();

private:
    ScreenUtil() = default;
    QSizeF m_size { designWidth, designHeight };
};

// Short forms for layout code: w(24), h(40), sp(18), r(10).
inline double w(double v)
{
    return ScreenUtil::instance().w(v);
}
inline double h(double v)
{
    return ScreenUtil::instance().h(v);
}
inline double sp(double v)
{
    return ScreenUtil::instance().sp(v);
}
inline double r(double v)
{
    return ScreenUtil::instance().r(v);
}

} // namespace vellora
