#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace vellora {

class LinkIconButton;

// The link text of the link dialog, wrapped anywhere (a link has no blanks to wrap at).
class LinkTextBox final : public QWidget
{
    Q_OBJECT

public:
    explicit LinkTextBox(const QString &link, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines the link is drawn in at a given box width.
    QStringList lines(int width) const;

    static constexpr int padding = 10;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// Shows the link the server created: copy it (the icon turns green and stays so; Ctrl+C
// does the same) or hand it to the system's share facility. It asks to be closed with
// closeRequested(); whoever shows it closes it.
class LinkDetailsDialog final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 400;

    explicit LinkDetailsDialog(QString link, QWidget *parent = nullptr);

    QString link() const { return m_link; }
    bool isCopied() const { return m_isCopied; }

    // Puts exactly the link on the clipboard as plain text.
    void copyLink();
    void shareLink();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    LinkTextBox *linkBox() const { return m_linkBox; }
    LinkIconButton *copyButton() const { return m_copy; }
    LinkIconButton *shareButton() const { return m_share; }
    LinkIconButton *closeButton() const { return m_close; }

signals:
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    const QString m_link;
    bool m_isCopied = false;

    QLabel *m_title;
    LinkIconButton *m_close;
    QLabel *m_message;
    LinkTextBox *m_linkBox;
    LinkIconButton *m_copy;
    LinkIconButton *m_share;
};

// Opens the link dialog over screen and returns at once. The close icon, Escape and a tap
// beside it close it.
LinkDetailsDialog *showLinkDetailsDialog(QWidget *screen, const QString &link);

} // namespace vellora
