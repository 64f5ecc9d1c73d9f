// The console holds every stored event: how fast the store loads, what a row costs in memory, and
// what one live notification costs with a million rows listed.
#include "core/ConsoleState.h"
#include "core/StoreLoader.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

std::map<std::int64_t, std::string>& stores() {
    static std::map<std::int64_t, std::string> made;
    return made;
}

// A store of `lines` typical events spread over ten day files, made once per size.
const std::string& storeOf(std::int64_t lines) {
    auto& dir = stores()[lines];
    if (!dir.empty()) {
        return dir;
    }
    char pattern[] = "/tmp/kp-bench-store-XXXXXX";
    dir = ::mkdtemp(pattern);
    constexpr int kDays = 10;
    for (int day = 0; day < kDays; ++day) {
        std::ofstream out(dir + "/2026-12-" + std::to_string(10 + day) + ".log");
        for (std::int64_t i = day; i < lines; i += kDays) {
            out << 1796600000 + i << ",Security.Warning,192.168.1." << i % 250
                << ",sshd[2211]: Failed password for invalid user admin from 203.0.113.9 port "
                << 40000 + i % 20000 << " ssh2\n";
        }
    }
    return dir;
}

void BM_LoadStore(benchmark::State& state) {
    const std::string& dir = storeOf(state.range(0));
    std::size_t heapPerRow = 0;
    for (auto _ : state) {
        const std::size_t before = ::mallinfo2().uordblks;
        kp::EventRows rows = kp::StoreLoader::load(dir);
        heapPerRow = (::mallinfo2().uordblks - before) / std::max<std::size_t>(rows.size(), 1);
        benchmark::DoNotOptimize(rows.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["heap_bytes_per_row"] = static_cast<double>(heapPerRow);
    state.counters["sizeof_row"] = sizeof(kp::EventRow);
}
BENCHMARK(BM_LoadStore)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

kp::StoreChange notification(kp::StoreChange::Kind kind, std::int64_t i) {
    return {kind, std::to_string(1796600000 + i), "Security.Warning", "192.168.1.7",
            "sshd: Failed password for invalid user admin port " + std::to_string(i)};
}

// A live "Set" with a million rows listed, and the "Remove" of the oldest row that the age-based
// removal sends, each as a signal of its own.
void BM_LiveSetAndRemoveOldest(benchmark::State& state) {
    kp::ConsoleState console;
    console.addLoadedRows(kp::StoreLoader::load(storeOf(state.range(0))));
    std::int64_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const kp::EventRow oldest = console.rows().at(console.rows().size() - 1);
        const kp::StoreChange remove{kp::StoreChange::Kind::Remove, std::string(oldest.date()),
                                     std::string(oldest.priority()), std::string(oldest.host()),
                                     std::string(oldest.message())};
        const auto set = notification(kp::StoreChange::Kind::Set, ++i);
        state.ResumeTiming();
        console.applyBatch({set});
        console.applyBatch({remove});
    }
    if (console.rows().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("rows were not replaced one for one");
    }
}
BENCHMARK(BM_LiveSetAndRemoveOldest)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [lines, dir] : stores()) {
        fs::remove_all(dir);
    }
    return 0;
}
