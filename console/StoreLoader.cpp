/*
 * Reads every store file of a directory on a worker thread and hands the rows to the console state
 * on the main thread. start runs one load at a time. The worker posts a call back to this object's
 * thread, which joins the worker, clears loading_, adds the rows and emits loaded. The destructor
 * sets stop_ and joins, so a running load ends after its current file.
 */
#include "StoreLoader.h"

#include "ConsoleState.h"
#include "StoreFormat.h"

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
        (void)forEachEvent(file, [&](const EventView& event) {
            rows.pushTop(EventRow(event.Date, event.Priority, event.Host, event.Message));
        });
    }
    return rows;
}

void StoreLoader::start(std::string directory) {
    // A start while a load runs, or before its thread has been joined, does nothing.
    if (loading_ || thread_.joinable()) {
        return;
    }
    loading_ = true;
    thread_ = std::thread([this, directory = std::move(directory)] {
        // The shared_ptr lets the rows travel inside a copyable lambda to the main thread.
        auto rows = std::make_shared<EventRows>(load(directory, &stop_));
        QMetaObject::invokeMethod(
            this,
            [this, rows] {
                // Joining on the main thread waits for the worker to finish returning and frees
                // thread_ for the next start.
                thread_.join();
                loading_ = false;
                state_.addLoadedRows(std::move(*rows));
                Q_EMIT loaded();
            },
            Qt::QueuedConnection);
    });
}

} // namespace kp
