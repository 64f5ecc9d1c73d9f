#include "receiver/HostResolver.h"

#include "daemon/ErrorReporter.h"
#include "receiver/HostName.h"

#include <pthread.h>

namespace kp {
namespace {

// Heterogeneous lookup: the receivers ask with a view of their address text, without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

} // namespace

struct HostResolver::Shared {
    struct Entry {
        std::string name; // empty: no name
        Clock::time_point expires;
        bool pending = false;                        // a lookup is queued or running
        std::list<const std::string*>::iterator age; // its place in `recency`
    };
    using Cache = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

    Shared(ErrorReporter& reporterIn, Options optionsIn)
        : reporter(reporterIn), options(std::move(optionsIn)),
          dropped(
              [limit = this->options.queueLimit](std::uint64_t lost, std::uint64_t total, bool first,
                                                 const std::string&) {
                  return "Failed to look up the host names of " + std::to_string(lost) +
                         (first ? "" : " more") + " events: the resolver's queue of " +
                         std::to_string(limit) +
                         " senders was full; they are stored with the sender's address (" +
                         std::to_string(total) + " in all)";
              },
              this->options.lossInterval) {
        cache.reserve(this->options.cacheLimit);
    }

    // Queues the lookup of the entry `it` unless one is queued or running, or counts it as dropped
    // when the queue is full.
    void queue(Cache::iterator it) {
        if (it->second.pending) {
            return;
        }
        if (queued.size() >= options.queueLimit) {
            overflow();
            return;
        }
        queued.push_back(it->first);
        it->second.pending = true;
        wake.notify_one();
    }

    // Counted and reported from here as well as by the worker, which a stuck lookup may hold.
    void overflow() {
        ++overflowed;
        reportDrops();
    }

    Cache::iterator insert(std::string_view address) {
        if (cache.size() >= options.cacheLimit && !recency.empty()) {
            // The sender asked about least recently makes room.
            const auto oldest = cache.find(*recency.back());
            recency.pop_back();
            cache.erase(oldest);
        }
        auto [it, added] = cache.try_emplace(std::string(address));
        recency.push_front(&it->first);
        it->second.age = recency.begin();
        return it;
    }

    void keep(const std::string& address, std::optional<std::string> name) {
        auto it = cache.find(address);
        Entry& entry = (it != cache.end() ? it : insert(address))->second;
        entry.pending = false;
        entry.expires = options.clock() + (name ? options.nameLifetime : options.failureLifetime);
        entry.name = name ? std::move(*name) : std::string();
    }

    // Under the mutex, so that no report is printed once stop() has returned.
    void reportDrops() {
        const std::uint64_t count = overflowed.load();
        if (count != countedOverflow) {
            dropped.add(count - countedOverflow, {});
            countedOverflow = count;
        }
        if (auto line = dropped.due(LossReport::Clock::now())) {
            reporter.note(*line);
        }
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "kp-resolver");
        std::unique_lock lock(mutex);
        for (;;) {
            // While drops wait for their report, look again every second.
            wake.wait_for(lock, std::chrono::seconds(1), [&] { return stop.stopped() || !queued.empty(); });
            if (stop.stopped()) {
                break;
            }
            reportDrops();
            if (queued.empty()) {
                continue;
            }
            const std::string address = std::move(queued.front());
            queued.pop_front();
            lock.unlock();
            std::optional<std::string> name = options.lookUp(address);
            // Whoever controls the sender's reverse zone chooses the answer: only a proper host
            // name may stand in the line, since a comma in it would shift the fields readers see.
            if (name && !isValidHostName(*name)) {
                name.reset();
            }
            lock.lock();
            if (stop.stopped()) {
                break;
            }
            keep(address, std::move(name));
        }
        finished = true;
        ended.notify_all();
    }

    ErrorReporter& reporter;
    const Options options;
    StopSignal stop;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    bool finished = false;
    std::deque<std::string> queued;
    Cache cache;
    std::list<const std::string*> recency; // most recently asked first
    std::atomic<std::uint64_t> overflowed{0};
    std::uint64_t countedOverflow = 0;
    LossReport dropped;
};

HostResolver::HostResolver(ErrorReporter& reporter, Options options) {
    if (!options.lookUp) {
        options.lookUp = [](std::string_view address) { return lookUpHostName(address); };
    }
    shared_ = std::make_shared<Shared>(reporter, std::move(options));
}

HostResolver::~HostResolver() {
    stop();
}

void HostResolver::start() {
    if (!thread_.joinable() && !shared_->stop.stopped()) {
        thread_ = std::thread([shared = shared_] { shared->run(); });
    }
}

void HostResolver::stop() {
    shared_->stop.stop();
    std::unique_lock lock(shared_->mutex);
    shared_->wake.notify_all();
    if (!thread_.joinable()) {
        return;
    }
    if (shared_->ended.wait_for(lock, shared_->options.stopGrace, [&] { return shared_->finished; })) {
        lock.unlock();
        thread_.join();
    } else {
        // Stuck in the resolver: the worker holds what it uses and ends when the lookup does.
        thread_.detach();
    }
}

std::uint64_t HostResolver::overflowed() const {
    return shared_->overflowed.load();
}

bool HostResolver::nameOf(std::string_view address, std::string& name) {
    Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    auto it = s.cache.find(address);
    if (it == s.cache.end()) {
        if (s.queued.size() >= s.options.queueLimit) {
            s.overflow(); // nothing remembered: the sender's next event tries again
        } else {
            s.queue(s.insert(address));
        }
        return false;
    }
    Shared::Entry& entry = it->second;
    s.recency.splice(s.recency.begin(), s.recency, entry.age);
    if (!entry.pending && s.options.clock() >= entry.expires) {
        // Out of date: asked again; a name is still given meanwhile.
        s.queue(it);
    }
    if (entry.name.empty()) {
        return false;
    }
    name.assign(entry.name);
    return true;
}

} // namespace kp
