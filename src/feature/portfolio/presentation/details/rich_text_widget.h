#pragma once

#include <QWidget>

namespace vellora {

class ParagraphWidget;

// One labelled fact: "<title><value>" in one white semi-bold paragraph. An empty value
// reads "N/A"; a link value is blue and underlined and opens in the browser when tapped.
class RichTextWidget final : public QWidget
{
    Q_OBJECT

public:
    // maxLines 0 means no limit.
    RichTextWidget(const QString &title, const QString &value, int maxLines = 0,
        bool isLink = false, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString value() const { return m_value; }
    // What the row reads, e.g. "Duration : N/A".
    QString text() const;
    // True when the value is drawn (and works) as a link.
    bool showsLink() const { return m_isLink && !m_value.isEmpty(); }
    int maxLines() const { return m_maxLines; }
    ParagraphWidget *paragraph() const { return m_paragraph; }

private:
    QString m_title;
    QString m_value;
    int m_maxLines;
    bool m_isLink;
    ParagraphWidget *m_paragraph;
};

} // namespace vellora
