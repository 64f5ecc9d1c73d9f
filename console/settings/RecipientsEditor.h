#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableView;

namespace kp {

class RecordListEditor;

// A list of mail addresses (the settings pages' list editor) with a field to type one, an Add
// button that is enabled only while the field holds text, and a Remove link for the selected row.
// The same address may be added twice, and Remove takes out that one row.
// Used by the action's mail sheet and the test mail sheet; child of the sheet.
class RecipientsEditor : public QWidget {
    Q_OBJECT
public:
    explicit RecipientsEditor(QWidget* parent);

    void setRecipients(const std::vector<std::string>& recipients);
    // The addresses in table order.
    [[nodiscard]] std::vector<std::string> recipients() const;

    // Appends the field's text, empties the field and clears the selection.
    void addRecipient();
    // Takes out the selected row; nothing when no row is selected.
    void removeRecipient();

    [[nodiscard]] QLineEdit* recipientEmail() const { return recipientEmail_; }
    [[nodiscard]] QTableView* recipientsTable() const;

private:
    RecordListEditor* list_;
    QLineEdit* recipientEmail_;
    QPushButton* addRecipient_;
};

} // namespace kp
