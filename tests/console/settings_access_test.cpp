/*
 * Tests SettingsAccess over a temporary data directory holding the settings document and a real
 * FIFO as the server's command pipe. readSettings gives the file's raw bytes, readDocument the
 * decoded JSON object, and saveSettings writes the whole document and then sends a "read" message
 * through PipeClient. PipeClient holds each message until a reader opens the pipe or its retry
 * time runs out, and reports the outcome of each through messageDone. Threads play the server by
 * opening the FIFO for reading.
 */
#include "PipeMessage.h"
#include "SettingsDocument.h"
#include "core/PipeClient.h"
#include "core/SettingsAccess.h"

#include "UniqueFd.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;

// Gives an empty string when the file cannot be opened.
std::string readAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A data directory with the settings document and the command pipe of a server.
class SettingsAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The FIFO is made for every test, so each PipeClient write finds a pipe but no reader
        // until a thread opens one.
        ASSERT_EQ(::mkfifo(pipePath_.c_str(), 0600), 0);
    }

    // Opens the pipe for reading like a listening server and returns what one writer sent.
    static std::string receiveOne(const std::string& pipePath) {
        // Opening a FIFO for reading blocks until a writer opens it, and read returns 0 only once
        // every writer has closed, so messages from overlapping writers arrive in one string; a
        // failed open leaves fd empty and gives an empty string.
        UniqueFd fd(::open(pipePath.c_str(), O_RDONLY | O_CLOEXEC));
        std::string bytes;
        char buffer[512];
        ssize_t n = 0;
        while (fd && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    QTemporaryDir dir_;
    // Members are initialised in declaration order: dir_ exists before the paths are taken from
    // it, and pipe_ before settings_, which is given it.
    std::string settingsPath_ = dir_.filePath("Kestrelpoint.ini").toStdString();
    std::string pipePath_ = dir_.filePath("Kestrelpoint.set").toStdString();
    PipeClient pipe_{pipePath_};
    SettingsAccess settings_{settingsPath_, pipe_};
};

TEST_F(SettingsAccessTest, ReadsTheBytesOrNothing) {
    // Before any file exists both reads are empty.
    EXPECT_FALSE(settings_.readSettings().has_value());
    EXPECT_FALSE(settings_.readDocument().has_value());

    const std::string bytes = "{\"hostsDisplay\": true}\n";
    QFile file(QString::fromStdString(settingsPath_));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    // The bytes come back exactly, the trailing newline included.
    EXPECT_EQ(settings_.readSettings(), bytes);
    EXPECT_EQ(settings_.readDocument(), nlohmann::json::parse(bytes));
}

TEST_F(SettingsAccessTest, ADocumentThatDoesNotDecodeCountsAsNone) {
    // Each content is readable but no JSON object (empty, not JSON, an array, a string, cut
    // short), so the bytes are there and the document is not; Truncate drops the previous content
    // each time.
    for (const char* content : {"", "not json", "[1, 2]", "\"text\"", "{\"cut\": "}) {
        QFile file(QString::fromStdString(settingsPath_));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_TRUE(settings_.readSettings().has_value()) << content;
        EXPECT_FALSE(settings_.readDocument().has_value()) << content;
    }
}

TEST_F(SettingsAccessTest, APageThatOwnsOneKeyLeavesEveryOtherKeyAsItWas) {
    // Unknown keys, nulls, nested arrays, non-ASCII text and a password must all come back as they
    // were after another key is saved.
    const auto original = nlohmann::json::parse(R"({
        "hostsDisplay": true, "dateFormat": "yyyy-MM-dd HH:mm:ss", "severityDebug": 2,
        "actionsArray": [{"Name": "old", "Command": "/bin/true"}],
        "includeFiltersArray": [{"Name": "lan", "IP": "10.0.0.0", "Mask": "255.0.0.0"}],
        "actionsEmailPassword": "s3cret\u00e9", "textInterval": 3.5,
        "someFutureKey": {"nested": [1, null, "x"]}, "anotherUnknown": null})");
    ASSERT_TRUE(writeSettingsDocument(settingsPath_, original));

    // The actions page: read the whole document, change its own key, save the whole document.
    auto workingCopy = settings_.readDocument();
    ASSERT_TRUE(workingCopy.has_value());
    (*workingCopy)["actionsArray"] = nlohmann::json::array();
    EXPECT_TRUE(settings_.saveSettings(*workingCopy));

    auto saved = settings_.readDocument();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["actionsArray"], nlohmann::json::array());
    saved->erase("actionsArray");
    auto rest = original;
    rest.erase("actionsArray");
    EXPECT_EQ(*saved, rest);
    // The save leaves no ".tmp" file beside the document.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(settingsPath_ + ".tmp")));
}

TEST_F(SettingsAccessTest, SavingWithoutADataDirectoryCreatesNothingSendsNothingAndSaysWhy) {
    const std::string missing = dir_.filePath("absent").toStdString();
    // Its retry time is 100 ms, so the test does not wait long should a message be sent.
    PipeClient pipe(missing + "/Kestrelpoint.set", nullptr, 100ms);
    SettingsAccess settings(missing + "/Kestrelpoint.ini", pipe);
    QSignalSpy done(&pipe, &PipeClient::messageDone);

    const Outcome saved = settings.saveSettings(nlohmann::json{{"hostsDisplay", true}});

    EXPECT_FALSE(saved);
    // The reason names the path and the system's error.
    EXPECT_EQ(saved.reason(),
              QString::fromStdString(missing) + "/Kestrelpoint.ini: No such file or directory");
    // Delivers any queued messageDone before it is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 0); // the server would only read the old document again
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing)));
    // The failure comes back only in the Outcome: no window is opened.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST_F(SettingsAccessTest, EverySaveWritesTheDocumentAndSendsRead) {
    // Two writers close together may meet in one read of the pipe, as the server knows.
    std::vector<nlohmann::json> received;
    // Reopens the FIFO until two messages have arrived; decodeAll splits a read that holds both.
    std::thread server([&] {
        while (received.size() < 2) {
            for (auto& message : pipe_message::decodeAll(receiveOne(pipePath_))) {
                received.push_back(std::move(message));
            }
        }
    });
    QSignalSpy done(&pipe_, &PipeClient::messageDone);
    EXPECT_TRUE(settings_.saveSettings(nlohmann::json{{"textInterval", 1}}));
    EXPECT_EQ(nlohmann::json::parse(readAll(settingsPath_)), (nlohmann::json{{"textInterval", 1}}));
    EXPECT_TRUE(settings_.saveSettings(nlohmann::json{{"textInterval", 2}}));
    EXPECT_EQ(nlohmann::json::parse(readAll(settingsPath_)), (nlohmann::json{{"textInterval", 2}}));
    // Waits while fewer than two outcomes have come, each wait up to 5 s; a timeout stops the loop
    // so the checks below report it.
    while (done.count() < 2 && done.wait(5000)) {
    }
    // Joined before `received` is read, as the thread writes it.
    server.join();
    ASSERT_EQ(done.count(), 2);
    // The first argument of messageDone is whether the message was delivered.
    EXPECT_TRUE(done.at(0).at(0).toBool() && done.at(1).at(0).toBool());
    ASSERT_EQ(received.size(), 2u);
    for (const nlohmann::json& message : received) {
        EXPECT_EQ(pipe_message::command(message), "read") << message.dump();
    }
}

TEST_F(SettingsAccessTest, AMessageWaitsBrieflyForTheServerToReopenThePipe) {
    QSignalSpy done(&pipe_, &PipeClient::messageDone);
    settings_.setPipe(nlohmann::json{{"Settings", "email"}});
    // No reader has opened the pipe yet, so the message is still pending.
    EXPECT_FALSE(pipe_.idle()); // no reader yet: the message waits
    std::string received;
    std::thread server([&] {
        // Opens the pipe 100 ms later, within the retry time, so the message is delivered.
        std::this_thread::sleep_for(100ms);
        received = receiveOne(pipePath_);
    });
    ASSERT_TRUE(done.wait(5000));
    server.join();
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_EQ(pipe_message::command(pipe_message::decode(received).value()), "email");
}

TEST_F(SettingsAccessTest, AMessageThatFindsNoServerIsDroppedAfterTheRetryTime) {
    // No reader ever opens the pipe, so both messages run out of their retry time.
    PipeClient pipe(pipePath_); // the console's own retry time
    QSignalSpy done(&pipe, &PipeClient::messageDone);
    QElapsedTimer elapsed;
    elapsed.start();
    pipe.setPipe(pipe_message::readCommand());
    pipe.setPipe(pipe_message::readCommand()); // queued behind the first, with its own deadline
    while (done.count() < 2 && done.wait(10000)) {
    }
    ASSERT_EQ(done.count(), 2);
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_FALSE(done.at(1).at(0).toBool());
    // Both must have waited at least kRetryFor before being dropped.
    EXPECT_GE(elapsed.elapsed(), PipeClient::kRetryFor.count());
    EXPECT_TRUE(pipe.idle());
}

} // namespace
} // namespace kp
