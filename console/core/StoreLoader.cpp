#include "core/StoreLoader.h"

#include "StoreFile.h"
#include "StoreFormat.h"
#include "core/ConsoleState.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace kp {

StoreLoader::StoreLoader(ConsoleState& state, QObject* parent) : QObject(parent), state_(state) {
    // The reading thread signals; the rows are taken on this object's thread once it is joined. A
    // connection made here, rather than a functor the thread hands over, means the main thread never
    // reads memory the thread wrote before the join (what ThreadSanitizer can see of the hand-over).
    connect(this, &StoreLoader::readDone, this, &StoreLoader::finishRead, Qt::QueuedConnection);
}

StoreLoader::~StoreLoader() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

EventRows StoreLoader::load(const std::string& directory, const std::atomic<bool>* stop, Failure* failure) {
    EventRows rows;
    auto fail = [&](const std::string& path, int error) {
        if (failure != nullptr && failure->path.empty()) {
            *failure = {path, error};
        }
    };
    std::vector<std::string> files = listStoreFiles(directory);
    if (files.empty()) {
        // An empty list is an empty store only when the directory could be listed.
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
        if (!listing && errno != ENOENT) {
            fail(directory, errno);
        }
    }
    // The directory lists in no useful order; day-file names sort by date.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        if (stop != nullptr && *stop) {
            break;
        }
        // Whole lines only: a file being rewritten is read as it was or as it is, never half of each.
        const bool read = forEachStoredLine(file, [&](std::string_view line) {
            if (const auto event = parseStoreLine(line)) {
                rows.pushTop(EventRow(event->Date, event->Priority, event->Host, event->Message));
            }
        });
        if (!read && errno != ENOENT) {
            fail(file, errno); // not readable: it adds nothing, and the user is told
        }
    }
    return rows;
}

void StoreLoader::start(std::string directory) {
    if (loading_ || thread_.joinable()) {
        return;
    }
    loading_ = true;
    thread_ = std::thread([this, directory = std::move(directory)] {
        readFailure_ = Failure{};
        readRows_ = load(directory, &stop_, &readFailure_);
        Q_EMIT readDone();
    });
}

void StoreLoader::finishRead() {
    thread_.join();
    loading_ = false;
    failure_ = std::exchange(readFailure_, Failure{});
    if (replace_) {
        state_.replaceRows(std::exchange(readRows_, EventRows{}));
    } else {
        state_.addLoadedRows(std::exchange(readRows_, EventRows{}));
    }
    replace_ = false;
    Q_EMIT loaded();
    if (!reloadAgain_.empty()) {
        reload(std::exchange(reloadAgain_, {}));
    }
}

void StoreLoader::reload(std::string directory) {
    if (loading_ || thread_.joinable()) {
        reloadAgain_ = std::move(directory);
        return;
    }
    state_.beginReload();
    replace_ = true;
    start(std::move(directory));
}

} // namespace kp
