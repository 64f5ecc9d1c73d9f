/*
 * Gives each test a fresh data directory holding the console's command pipe, a read end of that
 * pipe and an AppDelegate over that directory. It also gives helpers to write and read the
 * settings document there and to drain what was written to the pipe. SetUp must run before any
 * helper. TearDown runs pending deletions, drops the AppDelegate and the read end, then removes
 * the directory. The free functions work widgets through Qt's accessible interfaces as a screen
 * reader would, and with() builds expected documents key by key.
 */
#include "SettingsPageFixture.h"

#include "Paths.h"
#include "PipeMessage.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kp::test {

void SettingsPageFixture::SetUp() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string then holds the directory's real
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kp-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    const std::string pipe = directory_ + "/" + paths::kPipeFileName;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A non-blocking open for reading returns without waiting for a writer, so the FIFO already
    // has a reader when anything later opens it to write.
    pipeReader_ = UniqueFd(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(pipeReader_);
    app_ = std::make_unique<AppDelegate>(ConsolePaths::inDirectory(directory_));
}

void SettingsPageFixture::TearDown() {
    // Pending deleteLater deletions run while the AppDelegate still exists, before it is
    // destroyed.
    processDeferredDeletes();
    app_.reset();
    pipeReader_ = UniqueFd();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string SettingsPageFixture::settingsPath() const {
    return directory_ + "/" + paths::kSettingsFileName;
}

void SettingsPageFixture::writeDocument(const nlohmann::json& document) const {
    writeDocumentBytes(document.dump(2));
}

void SettingsPageFixture::writeDocumentBytes(const std::string& bytes) const {
    // Truncates, so each call replaces the whole document.
    std::ofstream out(settingsPath(), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
}

std::optional<std::string> SettingsPageFixture::documentBytes() const {
    std::ifstream in(settingsPath(), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json SettingsPageFixture::document() const {
    const auto bytes = documentBytes();
    EXPECT_TRUE(bytes.has_value()) << "no settings document";
    // With exceptions off, a parse error yields a discarded value, which fails the object check
    // below; a missing file fails the same way.
    auto parsed = nlohmann::json::parse(bytes.value_or(""), nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << "the settings document is not a JSON object";
    return parsed;
}

std::vector<nlohmann::json> SettingsPageFixture::pipeMessages() {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        // Reads until the pipe is drained: read gives -1 on an empty non-blocking pipe and 0 once
        // no writer has it open.
        const ssize_t n = ::read(pipeReader_.get(), buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<nlohmann::json> messages;
    std::istringstream in(bytes);
    // The messages are JSON values one after another, split by whitespace; a malformed one makes
    // operator>> throw.
    while ((in >> std::ws).peek() != std::char_traits<char>::eof()) {
        nlohmann::json message;
        in >> message;
        messages.push_back(std::move(message));
    }
    return messages;
}

void SettingsPageFixture::expectOneRead() {
    EXPECT_EQ(pipeMessages(), std::vector<nlohmann::json>{pipe_message::readCommand()});
}

namespace {

void doAccessibleAction(QWidget* control, const QString& action) {
    ASSERT_NE(control, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(iface, nullptr);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    // A missing action fails the test with the control's object name instead of calling doAction.
    ASSERT_TRUE(actions->actionNames().contains(action))
        << control->objectName().toStdString() << " has no action " << action.toStdString();
    actions->doAction(action);
}

} // namespace

void toggleAccessibly(QWidget* control) {
    doAccessibleAction(control, QAccessibleActionInterface::toggleAction());
}

void pressAccessibly(QWidget* control) {
    doAccessibleAction(control, QAccessibleActionInterface::pressAction());
    // A pushed button clicks once its short press animation is over.
    auto* button = qobject_cast<QAbstractButton*>(control);
    // A control that is not a button passes at once; a button must leave its down state within
    // five seconds.
    ASSERT_TRUE(button == nullptr || QTest::qWaitFor([&] { return !button->isDown(); }, 5000));
}

void setTextAccessibly(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->editableTextInterface(), nullptr);
    ASSERT_NE(iface->textInterface(), nullptr);
    // Replacing from 0 to characterCount covers the whole text, so a field holding "abc" ends up
    // holding exactly `text`.
    iface->editableTextInterface()->replaceText(0, iface->textInterface()->characterCount(), text);
}

void processDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Only top-level keys are merged: with({a:{x:1}}, {a:{y:2}}) gives {a:{y:2}}, the nested object
// replaced whole.
nlohmann::json with(nlohmann::json document, const nlohmann::json& changes) {
    for (const auto& [key, value] : changes.items()) {
        document[key] = value;
    }
    return document;
}

} // namespace kp::test
