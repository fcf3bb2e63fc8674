#pragma once

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace vellora {

// The notice along the bottom of a window. A new notice replaces the one shown at once.
class SnackBarHost final : public QWidget
{
    Q_OBJECT

public:
    explicit SnackBarHost(QWidget *window);

    void showNotice(const QString &text, const QColor &backgroundColor);
    // The text shown now, or "" when no notice is up.
    QString currentText() const;
    QColor currentColor() const { return m_color; }
    bool isShowingNotice() const { return m_visible; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void relayout();
    void dismiss();

    QLabel *m_label;
    QColor m_color;
    QTimer m_timer;
    bool m_visible = false;
};

} // namespace vellora
