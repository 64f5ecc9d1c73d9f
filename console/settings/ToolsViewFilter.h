#pragma once

#include <QDialog>
#include <nlohmann/json.hpp>
#include <optional>

namespace kp {

class CriteriaFields;

// The filter sheet: edits one include or exclude filter. Opened by the options page, which takes
// record() when the sheet is accepted; for an existing filter the name is locked. No field is
// checked. Created for each use, owned by the options page while open.
class ToolsViewFilter : public QDialog {
    Q_OBJECT
public:
    // `record` is the filter to edit, or nothing for a new one.
    ToolsViewFilter(QWidget* parent, const std::optional<nlohmann::json>& record);

    // The six values as strings: "Name", "IP", "Mask", "Facility", "Severity", "Message". Keys of
    // an edited record that the sheet does not show are kept.
    [[nodiscard]] nlohmann::json record() const;
    [[nodiscard]] bool isEditing() const { return original_.has_value(); }
    [[nodiscard]] CriteriaFields& fields() const { return *fields_; }

    void onSave() { accept(); }
    void onCancel() { reject(); }

private:
    std::optional<nlohmann::json> original_;
    CriteriaFields* fields_;
};

} // namespace kp
