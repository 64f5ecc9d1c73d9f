#pragma once

#include <QIcon>

#include <cstdint>

namespace kp {

// The three severity images "Normal", "Moderate" and "Severe" (vector resources, crisp at any
// size), shown by level by the home page, the event list and the popups.
namespace severity_images {

// "Normal" for level 0, "Moderate" for 1, "Severe" for 2; nullptr for any other level.
const char* nameForLevel(std::int64_t level);
// The image of that name; a null icon for an unknown name.
QIcon image(const char* name);

} // namespace severity_images
} // namespace kp
