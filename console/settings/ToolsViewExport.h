#pragma once

#include "app/ConsolePage.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kp {

// The export options page (page 6): the server's periodic text and database exports, each on or
// off with its interval in minutes and its file. Shown, it reads the whole settings document; Save
// writes the four export keys into it, writes it whole and tells the server.
class ToolsViewExport : public ConsolePage {
    Q_OBJECT
public:
    static constexpr int kIntervalOnTick = 5;

    ToolsViewExport(AppDelegate& app, QWidget* parent);

    void willAppear() override;

    // The boxes; `bySender` is true when the user worked the box.
    void exportText(bool bySender);
    void exportDatabase(bool bySender);
    void browseText();
    void browseDatabase();
    void onSave();
    void onCancel() { leavePage(); }

    // `path` with one of `extensions` (lower case, as the server reads them); an allowed one in
    // other case is lowered, another or none gets the first one appended.
    static QString withExtension(const QString& path, const QStringList& extensions);

private:
    // The controls and values of one export; both exports behave alike.
    struct Export {
        const char* intervalKey;
        const char* locationKey;
        QCheckBox* box = nullptr;
        QSpinBox* interval = nullptr;
        QLineEdit* location = nullptr;
        QPushButton* browse = nullptr;
        std::optional<QString> locationString{}; // none: never set, the key is left alone
    };
    // `kind` names the export in the fields' accessible names ("text", "database").
    QWidget* buildExport(Export& e, const QString& prefix, const QString& title, const QString& boxText,
                         const QString& kind);
    void load(Export& e);
    void applyBox(Export& e, bool bySender);
    void browse(Export& e, const QString& prompt, const QString& filter, const QStringList& extensions);
    void enableSave();

    nlohmann::json settings_ = nlohmann::json::object();
    Export text_{"textInterval", "textLocation"};
    Export database_{"databaseInterval", "databaseLocation"};
    QPushButton* saveButton_ = nullptr;
};

} // namespace kp
