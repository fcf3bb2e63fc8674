#pragma once

#include "feature/portfolio/domain/project.h"

#include <QObject>

namespace vellora {

// What the portfolio screens may ask of an offline copy of the projects, without knowing
// how it is kept: whether a project can be shown in full with no network, and a signal
// when that may have changed.
class OfflineAvailability : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~OfflineAvailability() override = default;

    // Every picture and the video of the project are on this computer.
    virtual bool isAvailableOffline(const Project &project) const = 0;

signals:
    void availabilityChanged();
};

} // namespace vellora
