#include "core/StoreDeletion.h"

#include "StoreFile.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>

namespace kp {
namespace {

// The stored line of the four texts, without its line feed: unique per event, since the first
// three texts never hold a comma.
void makeKey(std::string& key, std::string_view date, std::string_view priority, std::string_view host,
             std::string_view message) {
    key.clear();
    appendStoreLine(key, date, priority, host, message);
    key.pop_back();
}

} // namespace

void StoreDeletion::add(const EventRow& row) {
    makeKey(key_, row.date(), row.priority(), row.host(), row.message());
    ++counts_[key_];
    ++remaining_;
    dates_.emplace(row.date());
}

bool StoreDeletion::take(const EventView& event) {
    if (remaining_ == 0 || !dates_.contains(event.Date)) {
        return false;
    }
    makeKey(key_, event.Date, event.Priority, event.Host, event.Message);
    auto found = counts_.find(key_);
    if (found == counts_.end() || found->second == 0) {
        return false;
    }
    --found->second;
    --remaining_;
    return true;
}

bool StoreDeletion::keptInStore(const EventRow& row) {
    if (kept_.empty()) {
        return false;
    }
    makeKey(key_, row.date(), row.priority(), row.host(), row.message());
    auto found = kept_.find(key_);
    if (found == kept_.end() || found->second == 0) {
        return false;
    }
    --found->second;
    return true;
}

DeletionResult StoreDeletion::updateEvents(const std::string& directory) {
    DeletionResult result;
    // An empty list would read as an empty store, and every chosen row would leave the list.
    if (std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), &::closedir);
        !dir && errno != ENOENT) {
        result.failures.push_back({directory, errno});
        ++result.filesFailed;
        kept_ = counts_;
        return result;
    }
    std::vector<std::string> files = listStoreFiles(directory);
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        if (remaining_ == 0) {
            break;
        }
        SeverityCounts removedHere{};
        std::vector<std::string> takenHere; // given back when the file cannot be written
        const Rewrite rewrite = rewriteLocked(file, [&](std::string_view line) {
            const auto event = parseStoreLine(line);
            if (!event || !take(*event)) {
                return true;
            }
            takenHere.push_back(key_);
            ++removedHere[static_cast<std::size_t>(severityOf(event->Priority))];
            return false;
        });
        const RewriteResult outcome = rewrite.result;
        switch (outcome) {
        case RewriteResult::Rewritten:
        case RewriteResult::Deleted:
            (outcome == RewriteResult::Deleted ? result.filesDeleted : result.filesRewritten) += 1;
            for (std::size_t i = 0; i < kSeverityCount; ++i) {
                result.removed[i] += removedHere[i];
            }
            break;
        case RewriteResult::Failed:
            ++result.filesFailed;
            result.failures.push_back({file, rewrite.error});
            // A later file may hold an identical copy, which then goes in their place.
            for (std::string& key : takenHere) {
                ++counts_[std::move(key)];
                ++remaining_;
            }
            break;
        case RewriteResult::Missing:
        case RewriteResult::Unchanged:
            break;
        }
    }
    // A copy not deleted may sit in a file that could not be read: with a failure, the rows not
    // deleted are taken to be still stored.
    if (!result.failures.empty()) {
        kept_ = counts_;
    }
    return result;
}

} // namespace kp
