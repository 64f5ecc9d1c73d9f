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

StoreLoader::StoreLoader(ConsoleState& state, QObject* parent) : QObject(parent), state_(state) {}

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
        auto failure = std::make_shared<Failure>();
        auto rows = std::make_shared<EventRows>(load(directory, &stop_, failure.get()));
        QMetaObject::invokeMethod(
            this,
            [this, rows, failure] {
                thread_.join();
                loading_ = false;
                failure_ = std::move(*failure);
                if (replace_) {
                    state_.replaceRows(std::move(*rows));
                } else {
                    state_.addLoadedRows(std::move(*rows));
                }
                replace_ = false;
                Q_EMIT loaded();
                if (!reloadAgain_.empty()) {
                    reload(std::exchange(reloadAgain_, {}));
                }
            },
            Qt::QueuedConnection);
    });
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
