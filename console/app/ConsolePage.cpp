/*
 * Failures are shown over this page unless a notice is set in its place.
 */
#include "app/ConsolePage.h"

namespace kp {

ConsolePage::ConsolePage(AppDelegate& app, QWidget* parent)
    : QWidget(parent), app_(app), failureNotice_(failureOver(this)) {}

} // namespace kp
