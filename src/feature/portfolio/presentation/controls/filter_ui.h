#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLineEdit;

namespace vellora {

class FilterMultiSelectDropDown;
class FilterSingleSelectDropDown;
class SearchBox;

// The row of filter controls above the project grid: domain, platforms, technologies and
// the search field. It reports every change through the callbacks and decides nothing.
// The multiple-choice selectors are made with the selection of the first setInputs and
// keep their own selection afterwards.
class FilterUI final : public QWidget
{
    Q_OBJECT

public:
    explicit FilterUI(QWidget *parent = nullptr);

    void setInputs(const QStringList &domains, const QStringList &platforms,
        const QStringList &technologies, const QString &domain, const QStringList &platform,
        const QStringList &technology);

    QString searchText() const;
    QLineEdit *searchField() const { return m_search; }
    FilterSingleSelectDropDown *domainSelector() const { return m_domain; }
    FilterMultiSelectDropDown *platformSelector() const { return m_platform; }
    FilterMultiSelectDropDown *technologySelector() const { return m_technology; }

    std::function<void(const QString &)> onDomainChanged;
    std::function<void(const QStringList &)> onPlatformChanged;
    std::function<void(const QStringList &)> onTechnologyChanged;
    std::function<void(const QString &)> onSearchChanged;

private:
    void applyScale();

    QHBoxLayout *m_row;
    FilterSingleSelectDropDown *m_domain;
    FilterMultiSelectDropDown *m_platform = nullptr;
    FilterMultiSelectDropDown *m_technology = nullptr;
    SearchBox *m_searchBox;
    QLineEdit *m_search;
    QStringList m_pendingPlatforms;
    QStringList m_pendingTechnologies;
};

} // namespace vellora
