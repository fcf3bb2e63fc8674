#pragma once

#include "feature/portfolio/domain/project_data_model.h"
#include "store/frame_codec.h"

#include <QByteArray>

namespace vellora {

// The project list in the store's encoding, written straight from the records: the same
// bytes as encoding toJson() of them, without building that tree first.
void encodeProject(frame::Writer &out, const Project &project);
// Appends the map of the whole model, as the store keeps it under "projects".
void encodeProjectList(QByteArray &out, const ProjectDataModel &model);

} // namespace vellora
