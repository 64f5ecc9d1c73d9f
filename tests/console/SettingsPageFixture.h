#pragma once

#include "UniqueFd.h"
#include "app/AppDelegate.h"

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kp::test {

// A data directory of its own for each test, with the command pipe created and held open for
// reading as a server would, so that every message the console sends can be read back; and an
// AppDelegate over that directory for the pages under test.
class SettingsPageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    AppDelegate& app() { return *app_; }
    [[nodiscard]] std::string settingsPath() const;

    void writeDocument(const nlohmann::json& document) const;
    void writeDocumentBytes(const std::string& bytes) const;
    // The document's bytes, or nothing when there is no file.
    [[nodiscard]] std::optional<std::string> documentBytes() const;
    // The decoded document; a missing or undecodable file fails the test.
    [[nodiscard]] nlohmann::json document() const;
    // Every message written to the pipe since the last call, in order.
    std::vector<nlohmann::json> pipeMessages();
    // Exactly one message reached the pipe since the last look, and it is "read".
    void expectOneRead();

    std::string directory_;

private:
    UniqueFd pipeReader_;
    std::unique_ptr<AppDelegate> app_;
};

// The named child of `parent`, failing the test when there is none.
template <typename T> T* control(const QWidget* parent, const char* name) {
    T* found = parent->template findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no control named " << name;
    return found;
}

// Works `control` as a screen reader does, through Qt's accessible interface: the toggle action of
// a check box or radio button, the press action of a button.
void toggleAccessibly(QWidget* control);
void pressAccessibly(QWidget* control);
// Replaces the whole text of a field as a screen reader does, through the field's editable text.
void setTextAccessibly(QWidget* field, const QString& text);

// Deletes the sheets that closed (their deleteLater) so that the next sheet is the only one.
void processDeferredDeletes();

// `document` with `changes` merged over it key by key.
nlohmann::json with(nlohmann::json document, const nlohmann::json& changes);

} // namespace kp::test
