#pragma once

#include "feature/portfolio/domain/project.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vellora {

// What a filter narrows the projects by.
struct ProjectSelection
{
    QString searchText {};
    QString domain {};
    QStringList platform {};
    QStringList technology {};
    bool isFavSelected = false;
};

// The rules by which the portfolio grid is narrowed, and the choice lists its filter bar
// offers. Texts are compared lower-cased with Unicode's full case mapping and trimmed of
// Unicode white space and the byte-order mark; list fields are cut at every ",".
//
// A matcher is made once per selection: its values are lower-cased once, so that a filter
// over many projects only compares.
class ProjectMatcher final
{
public:
    explicit ProjectMatcher(const ProjectSelection &selection);

    // lowerName: the project's name already lower-cased, or null to work it out here.
    bool passes(const Project &project, const QString *lowerName = nullptr) const;
    // The passing projects, in list order.
    QList<Project> filter(const QList<Project> &projects) const;
    // The same, with lowerNames[i] the name of projects[i] lower-cased beforehand (a list
    // filtered at every keystroke lower-cases its names once).
    QList<Project> filter(const QList<Project> &projects, const QStringList &lowerNames) const;

    // Each choice list begins with "All". Domains are whole texts, first occurrence kept;
    // platforms and technologies are the distinct pieces of their fields, normalised.
    static QStringList domainChoices(const QList<Project> &projects);
    static QStringList platformChoices(const QList<Project> &projects);
    static QStringList technologyChoices(const QList<Project> &projects);
    // Whether a selected platform, lower-cased, is one of the category's pieces.
    static bool matchesPlatform(const QStringList &selected, const QString &category);
    // Whether a selected technology, normalised, is a piece of either technology field.
    static bool matchesTechnology(const QStringList &selected, const Project &project);

private:
    bool matches(const Project &project, const QString *lowerName) const;

    QString m_searchText;
    bool m_searchIsAscii;
    QString m_domain;
    bool m_anyDomain;
    bool m_anyPlatform;
    bool m_anyTechnology;
    QStringList m_platform;
    QStringList m_technology;
    bool m_isFavSelected;
};

} // namespace vellora
