#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;

namespace vellora {

// A one-line text field in a rounded outline with an icon at its start. The outline darkens
// while the field has the focus.
class OutlinedField final : public QWidget
{
    Q_OBJECT

public:
    using IconPainter = std::function<QIcon(QColor color, int size)>;

    OutlinedField(IconPainter icon, const QString &hint, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    // Fonts, icon and padding follow the screen's scale.
    void applyScale();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    IconPainter m_icon;
    QLabel *m_iconLabel;
    QLineEdit *m_edit;
};

} // namespace vellora
