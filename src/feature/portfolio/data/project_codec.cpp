/*
 * Writes projects in the store's binary form, field by field, through a frame::Writer. Maps and
 * lists are opened with their number of entries, so each count must match what is written after
 * it. encodeProjectList wraps the records in a map of two entries and calls encodeProject for each
 * one.
 */
#include "feature/portfolio/data/project_codec.h"

namespace vellora {

void encodeProject(frame::Writer &out, const Project &project)
{
    // Nineteen texts, the screenshot list and the favourite flag make 21 entries. Adding or
    // removing a field means changing this number too.
    out.map(21);
    const auto text = [&out](const char *key, const QString &value) {
        out.latin1Key(QLatin1StringView(key));
        out.text(value);
    };
    text("projectName", project.projectName);
    text("uniqueId", project.uniqueId);
    text("country", project.country);
    text("category", project.category);
    text("clientName", project.clientName);
    text("technologyFrontEnd", project.technologyFrontEnd);
    text("technologyBackEnd", project.technologyBackEnd);
    text("domain", project.domain);
    text("description", project.description);
    text("teamSize", project.teamSize);
    text("status", project.status);
    text("galleryVideo", project.galleryVideo);
    text("caseStudy", project.caseStudy);
    text("androidUrl", project.androidUrl);
    out.latin1Key(QLatin1StringView("galleryScreenshot"));
    out.textList(project.galleryScreenshot);
    text("webUrl", project.webUrl);
    text("iosUrl", project.iosUrl);
    text("featuredImage", project.featuredImage);
    text("duration", project.duration);
    text("test", project.test);
    out.latin1Key(QLatin1StringView("isFavorite"));
    out.boolean(project.isFavorite);
}

void encodeProjectList(QByteArray &out, const ProjectDataModel &model)
{
    frame::Writer writer(out);
    writer.map(2);
    writer.latin1Key(QLatin1StringView("projects"));
    // The count comes before the elements, and the loop below writes exactly that many; an empty
    // model gives a list of 0 followed by the flag.
    writer.list(std::uint32_t(model.projects.size()));
    for (const Project &project : model.projects)
        encodeProject(writer, project);
    writer.latin1Key(QLatin1StringView("isNewDataFound"));
    writer.boolean(model.isNewDataFound);
}

} // namespace vellora
