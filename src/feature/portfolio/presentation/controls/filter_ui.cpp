/*
 * Arranges the domain selector, two multiple-choice selectors and the search field in one row and
 * passes their changes on through callbacks. The constructor makes only the domain selector and
 * the search field; the first setInputs adds the other two between them, because they need a
 * starting selection. Later calls renew the items of all three selectors and the chosen domain.
 * Scaling starts in the row, which hands it on to the search box.
 */
#include "feature/portfolio/presentation/controls/filter_ui.h"

#include "core/screen_util.h"
#include "feature/portfolio/presentation/controls/filter_drop_down.h"
#include "feature/portfolio/presentation/controls/filter_style.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace vellora {

// The search field's rounded box, the same look as a selector's box.
class SearchBox final : public QWidget
{
public:
    explicit SearchBox(QWidget *parent)
        : QWidget(parent)
        , m_edit(new QLineEdit(this))
    {
        setFixedHeight(FilterStyle::boxHeight);
        m_edit->setObjectName(u"searchField"_qs);
        m_edit->setFrame(false);
        m_edit->setFont(FilterStyle::searchFont());
        m_edit->setPlaceholderText(u"Search..."_qs);
        m_edit->setAccessibleName(u"Search projects by name"_qs);
        m_edit->setClearButtonEnabled(false);
        QPalette editPalette = m_edit->palette();
        // The edit field has no background of its own, so the rounded box painted behind it shows
        // through.
        editPalette.setColor(QPalette::Base, Qt::transparent);
        editPalette.setColor(QPalette::Text, Qt::white);
        editPalette.setColor(QPalette::PlaceholderText, Qt::white);
        editPalette.setColor(QPalette::Highlight, Theme::accent());
        editPalette.setColor(QPalette::HighlightedText, Qt::white);
        m_edit->setPalette(editPalette);
        m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        // The focus belongs to the edit field, not to this box, so the box watches its events to
        // know when to redraw the ring.
        m_edit->installEventFilter(this);
        auto *layout = new QHBoxLayout(this);
        layout->addWidget(m_edit);
        // Needs the layout made just above, since it sets that layout's margins.
        applyScale();
    }

    QLineEdit *edit() const { return m_edit; }

    void applyScale()
    {
        // The inner spacing follows the window's longer side.
        const QSizeF window = ScreenUtil::instance().windowSize();
        const bool portrait = window.height() > window.width();
        // The text margins scale with the height in a portrait window and with the width
        // otherwise; a square window counts as landscape.
        const auto unit = [portrait](double v) { return portrait ? h(v) : w(v); };
        layout()->setContentsMargins(qRound(w(10)), 0, qRound(w(10)), 0);
        m_edit->setTextMargins(
            qRound(unit(10)), qRound(unit(1)), qRound(unit(10)), qRound(unit(1)));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = qMin(r(30), height() / 2.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(FilterStyle::boxColor());
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        if (m_edit->hasFocus()) {
            painter.setPen(QPen(Theme::accent(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_edit) {
            // The event is only observed here and still reaches the edit field.
            if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
                update();
            // Escape is consumed only while there is text to clear, and clearing reports an empty
            // search through textChanged. With an empty field the key takes its normal way.
            if (event->type() == QEvent::KeyPress
                && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
                && !m_edit->text().isEmpty()) {
                m_edit->clear();
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QLineEdit *m_edit;
};

// m_search is taken from the search box, so m_searchBox must stay declared before it in the class:
// members are initialized in the order of declaration.
FilterUI::FilterUI(QWidget *parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
    , m_domain(new FilterSingleSelectDropDown(u"Domains"_qs, this))
    , m_searchBox(new SearchBox(this))
    , m_search(m_searchBox->edit())
{
    setObjectName(u"filterUI"_qs);
    m_domain->setObjectName(u"domainSelector"_qs);
    // The callback is looked up at the moment of the change, so the owner may set or replace it
    // after construction.
    m_domain->onChanged = [this](const QString &value) {
        if (onDomainChanged)
            onDomainChanged(value);
    };
    // textChanged also fires when the text is set or cleared from code, not just on typing.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (onSearchChanged)
            onSearchChanged(text);
    });
    // Equal stretch gives the controls equal shares of the width. Bottom alignment puts the search
    // box level with the selector boxes, which have a label above them.
    m_row->addWidget(m_domain, 1, Qt::AlignBottom);
    m_row->addWidget(m_searchBox, 1, Qt::AlignBottom);
    applyScale();
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, [this] { applyScale(); });
}

void FilterUI::applyScale()
{
    const int margin = qRound(sp(20));
    m_row->setContentsMargins(margin, margin, margin, margin);
    m_row->setSpacing(qRound(w(15)));
    // The search box does not listen for metric changes itself and depends on this call.
    m_searchBox->applyScale();
}

void FilterUI::setInputs(const QStringList &domains, const QStringList &platforms,
    const QStringList &technologies, const QString &domain, const QStringList &platform,
    const QStringList &technology)
{
    // Both selectors are made together, so one test serves for the pair. On later calls the
    // platform and technology arguments are ignored and the selectors keep what the user chose.
    if (!m_platform) {
        // Made now, so that they start from the selection of this moment.
        m_platform = new FilterMultiSelectDropDown(u"Platforms"_qs, platform, this);
        m_platform->setObjectName(u"platformSelector"_qs);
        m_platform->onChanged = [this](const QStringList &value) {
            if (onPlatformChanged)
                onPlatformChanged(value);
        };
        m_technology = new FilterMultiSelectDropDown(u"Technologies"_qs, technology, this);
        m_technology->setObjectName(u"technologySelector"_qs);
        m_technology->onChanged = [this](const QStringList &value) {
            if (onTechnologyChanged)
                onTechnologyChanged(value);
        };
        // Positions 1 and 2 give the order domain, platforms, technologies, search.
        m_row->insertWidget(1, m_platform, 1, Qt::AlignBottom);
        m_row->insertWidget(2, m_technology, 1, Qt::AlignBottom);
        // These widgets are created after the search field, so without an explicit chain the Tab
        // key would reach them out of their visible order.
        setTabOrder(m_domain->box(), m_platform->box());
        setTabOrder(m_platform->box(), m_technology->box());
        setTabOrder(m_technology->box(), m_search);
    }
    // Items and selection are set without calling onChanged, so new inputs are not reported back
    // as a user's change.
    m_domain->setItems(domains);
    m_domain->setSelectedItem(domain);
    m_platform->setItems(platforms);
    m_technology->setItems(technologies);
}

QString FilterUI::searchText() const
{
    return m_search->text();
}

} // namespace vellora
