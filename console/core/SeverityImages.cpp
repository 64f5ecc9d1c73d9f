/*
 * Maps severity levels 0 to 2 to image names, and those names to icons from the resources
 * ":/images/<name>.svg".
 */
#include "core/SeverityImages.h"

#include <QString>

#include <cstring>

namespace kp::severity_images {

const char* nameForLevel(std::int64_t level) {
    switch (level) {
    case 0:
        return "Normal";
    case 1:
        return "Moderate";
    case 2:
        return "Severe";
    default:
        return nullptr;
    }
}

QIcon image(const char* name) {
    if (name == nullptr) {
        return {};
    }
    // Only the three known names build a resource path; any other name gives a null icon.
    for (const char* known : {"Normal", "Moderate", "Severe"}) {
        if (std::strcmp(name, known) == 0) {
            return QIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)));
        }
    }
    return {};
}

} // namespace kp::severity_images
