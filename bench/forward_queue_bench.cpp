// The forwarding queue on disk: what an append of a receiver's batch costs (256 records of 200
// bytes), what reading and committing them costs the forwarder, what opening a full queue costs,
// and the memory while twice the bound passes through a queue whose target is down. The memory case runs
// first, in a fresh process, so that the peak resident size reported with it is its own. KP_BENCH_QUEUE_MIB
// sets the bound of that case (256 MiB by default).
#include "forward/ForwardQueue.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBatch = 256;
constexpr std::size_t kRecordBytes = 200;

double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A fresh directory under the temporary directory, removed with the queue's files at the end.
class BenchDirectory {
public:
    BenchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kp-queue-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    BenchDirectory(const BenchDirectory&) = delete;
    BenchDirectory& operator=(const BenchDirectory&) = delete;
    ~BenchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] std::string queue() const { return path_ + "/queue"; }

private:
    std::string path_;
};

// A batch of numbered 200-byte records, as the receiver hands them over.
class Batch {
public:
    Batch() : texts_(kBatch, std::string(kRecordBytes, 'e')) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            texts_[i].replace(0, 8, std::to_string(10'000'000 + i));
        }
        views_.assign(texts_.begin(), texts_.end());
    }
    [[nodiscard]] const std::vector<std::string_view>& records() const { return views_; }

private:
    std::vector<std::string> texts_;
    std::vector<std::string_view> views_;
};

std::unique_ptr<kp::ForwardQueue> openQueue(const std::string& directory, kp::ForwardQueue::Limits limits) {
    std::string error;
    auto queue = kp::ForwardQueue::open(directory, limits, error);
    if (!queue) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return queue;
}

void append(kp::ForwardQueue& queue, const Batch& batch) {
    std::string error;
    if (!queue.append(batch.records(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
}

std::uint64_t boundBytes() {
    const char* text = std::getenv("KP_BENCH_QUEUE_MIB");
    return (text != nullptr ? std::strtoull(text, nullptr, 10) : 256) << 20;
}

// Twice the bound goes in while the target is down, then the forwarder empties the queue. The
// queue is on disk: the process's memory must not follow its size.
void BM_TwiceTheBoundThroughAStoppedTarget(benchmark::State& state) {
    const double before = peakResidentMiB();
    std::uint64_t dropped = 0;
    std::uint64_t read = 0;
    for (auto _ : state) {
        const BenchDirectory directory;
        const kp::ForwardQueue::Limits limits{.maxBytes = boundBytes()};
        auto queue = openQueue(directory.queue(), limits);
        const Batch batch;
        const std::uint64_t batches = 2 * limits.maxBytes / (kBatch * kRecordBytes);
        for (std::uint64_t i = 0; i < batches; ++i) {
            append(*queue, batch);
        }
        for (;;) {
            const auto records = queue->read(kBatch, 1 << 20);
            if (records.empty()) {
                break;
            }
            read += records.size();
            queue->commit(records.back().sequence);
        }
        queue->sync();
        dropped = queue->figures().droppedRecords;
    }
    state.counters["bound_MiB"] = static_cast<double>(boundBytes() >> 20);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["delivered"] = static_cast<double>(read);
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_TwiceTheBoundThroughAStoppedTarget)->Iterations(1)->Unit(benchmark::kMillisecond);

// Appends while nobody reads: the queue fills up to its bound, then drops its oldest files.
void BM_AppendBatch(benchmark::State& state) {
    const BenchDirectory directory;
    auto queue = openQueue(directory.queue(), {.maxBytes = std::uint64_t{256} << 20});
    const Batch batch;
    for (auto _ : state) {
        append(*queue, batch);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBatch * kRecordBytes));
}
BENCHMARK(BM_AppendBatch)->Unit(benchmark::kMicrosecond);

// The forwarder's side: a read of up to 256 records and their commit, over a queue filled ahead.
void BM_ReadAndCommit(benchmark::State& state) {
    const BenchDirectory directory;
    auto queue = openQueue(directory.queue(), {.maxBytes = std::uint64_t{1} << 30});
    const Batch batch;
    auto fill = [&] {
        for (int i = 0; i < 4096; ++i) { // 200 MiB
            append(*queue, batch);
        }
    };
    fill();
    std::int64_t records = 0;
    for (auto _ : state) {
        auto some = queue->read(kBatch, 1 << 20);
        if (some.empty()) {
            state.PauseTiming();
            fill();
            state.ResumeTiming();
            some = queue->read(kBatch, 1 << 20);
        }
        records += static_cast<std::int64_t>(some.size());
        queue->commit(some.back().sequence);
    }
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(records * static_cast<std::int64_t>(kRecordBytes));
}
BENCHMARK(BM_ReadAndCommit)->Unit(benchmark::kMicrosecond);

// A restart with a full queue: open reads every file through and checks every record.
void BM_OpenAFullQueue(benchmark::State& state) {
    const BenchDirectory directory;
    const Batch batch;
    constexpr int kBatches = 4096; // 200 MiB
    {
        auto queue = openQueue(directory.queue(), {});
        for (int i = 0; i < kBatches; ++i) {
            append(*queue, batch);
        }
    }
    for (auto _ : state) {
        auto queue = openQueue(directory.queue(), {});
        benchmark::DoNotOptimize(queue->figures());
    }
    state.SetBytesProcessed(state.iterations() * kBatches * static_cast<std::int64_t>(kBatch * kRecordBytes));
}
BENCHMARK(BM_OpenAFullQueue)->Unit(benchmark::kMillisecond);

} // namespace
