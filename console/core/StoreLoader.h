#pragma once

#include "core/EventRows.h"

#include <QObject>

#include <atomic>
#include <string>
#include <thread>

namespace kp {

class ConsoleState;

// Reads the whole event store into the console state without holding up the window: the files are
// read on a thread of its own and the rows handed to the main thread in one piece. Owned by the
// AppDelegate; the destructor stops and joins the thread.
class StoreLoader : public QObject {
    Q_OBJECT
public:
    // The first part of the store that could not be read: the directory, or a day file.
    struct Failure {
        std::string path; // empty when everything was read
        int error = 0;
    };

    explicit StoreLoader(ConsoleState& state, QObject* parent = nullptr);
    ~StoreLoader() override;
    StoreLoader(const StoreLoader&) = delete;
    StoreLoader& operator=(const StoreLoader&) = delete;

    // Every store file of `directory` (regular files with the extension "log"), by name so the
    // oldest day comes first, each line by the reading rule. Every row goes in at the top, so the
    // last line of the newest file ends at index 0. Files that cannot be read add nothing, and the
    // first of them (or the directory, when it cannot be listed) goes into `failure`. A missing
    // directory is an empty store.
    static EventRows load(const std::string& directory, const std::atomic<bool>* stop = nullptr,
                          Failure* failure = nullptr);

    // Starts reading `directory`; loaded() follows on the main thread once the rows are in the state.
    void start(std::string directory);
    // Reads `directory` again, off the main thread, and puts its rows in place of the state's
    // (ConsoleState::replaceRows); one asked for while a read runs follows it. loaded() follows.
    void reload(std::string directory);
    [[nodiscard]] bool isLoading() const { return loading_; }
    // What the last load could not read; valid once loaded() came.
    [[nodiscard]] const Failure& failure() const { return failure_; }

Q_SIGNALS:
    void loaded();
    // From the reading thread, its last act (internal: connected to finishRead()).
    void readDone();

private:
    void finishRead();

    ConsoleState& state_;
    std::atomic<bool> stop_{false};
    bool loading_ = false;
    bool replace_ = false;    // the running read replaces the rows
    std::string reloadAgain_; // a reload asked for while a read ran
    Failure failure_;
    // Written by the reading thread, taken on the main thread once it is joined.
    EventRows readRows_;
    Failure readFailure_;
    std::thread thread_;
};

} // namespace kp
