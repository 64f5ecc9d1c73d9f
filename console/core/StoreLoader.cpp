#include "core/StoreLoader.h"

#include "StoreFile.h"
#include "StoreFormat.h"
#include "core/ConsoleState.h"

#include <algorithm>
#include <memory>

namespace kp {

StoreLoader::StoreLoader(ConsoleState& state, QObject* parent) : QObject(parent), state_(state) {}

StoreLoader::~StoreLoader() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

EventRows StoreLoader::load(const std::string& directory, const std::atomic<bool>* stop) {
    EventRows rows;
    std::vector<std::string> files = listStoreFiles(directory);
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
        if (!read) {
            continue; // deleted since the listing, or not readable: it adds nothing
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
        auto rows = std::make_shared<EventRows>(load(directory, &stop_));
        QMetaObject::invokeMethod(
            this,
            [this, rows] {
                thread_.join();
                loading_ = false;
                state_.addLoadedRows(std::move(*rows));
                Q_EMIT loaded();
            },
            Qt::QueuedConnection);
    });
}

} // namespace kp
