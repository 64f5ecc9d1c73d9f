// The console with a million stored events: start-up (read the store, fill the model, first paint
// of the events page, offscreen), the deletion of 1,000 selected rows from it, and the live path:
// signals of new and of removed events, and a sustained 50,000 events per second. Start-up runs
// first in a fresh process, so the peak resident size reported with it is the start-up's own.
// KP_BENCH_EVENTS sets another number of stored events.
#include "StoreFormat.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/EventFilterModel.h"
#include "core/ReportBuilder.h"
#include "core/ReportModel.h"
#include "core/StoreListener.h"
#include "core/UserPrompts.h"
#include "pages/ScanView.h"

#include <QApplication>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

std::size_t eventCount() {
    const char* text = std::getenv("KP_BENCH_EVENTS");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 1'000'000;
}

double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ten day files of a tenth of the events each, lines of a typical length.
std::string makeStore(std::size_t events) {
    std::string directory = (std::filesystem::temp_directory_path() / "kp-bench-XXXXXX").string();
    if (::mkdtemp(directory.data()) == nullptr) {
        std::abort();
    }
    const char* priorities[] = {"Local7.Debug", "User.Error", "Mail.Notice", "Kernel.Critical",
                                "Daemon.Warning"};
    constexpr std::size_t kFiles = 10;
    std::size_t written = 0;
    for (std::size_t file = 0; file < kFiles; ++file) {
        std::ofstream out(directory + "/2026-12-" + std::to_string(10 + file) + ".log", std::ios::binary);
        std::string chunk;
        const std::size_t inFile = events / kFiles + (file < events % kFiles ? 1 : 0);
        for (std::size_t i = 0; i < inFile; ++i, ++written) {
            const std::string date = std::to_string(1'796'000'000 + written);
            const std::string host =
                "10.0." + std::to_string(written % 200) + "." + std::to_string(written % 250);
            const std::string message = "sshd[" + std::to_string(1000 + written % 9000) +
                                        "]: Accepted publickey for admin from 192.168.1." +
                                        std::to_string(written % 254) + " port 52" +
                                        std::to_string(written % 1000);
            kp::appendStoreLine(chunk, date, priorities[written % 5], host, message);
            if (chunk.size() > (1 << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
    }
    return directory;
}

struct Yes : kp::UserPrompts {
    bool noEventsSelected(QWidget*, const QString&) override { return false; }
    bool confirmDeletion(QWidget*, bool) override { return true; }
    QString exportFileName(QWidget*) override { return {}; }
    bool choosePrinter(QWidget*, QPrinter&) override { return false; }
};

// The console that start-up built, kept for the deletion benchmark.
struct Console {
    std::string directory;
    std::unique_ptr<kp::AppDelegate> app;
    std::unique_ptr<kp::MainWindow> window;
    Yes prompts;

    ~Console() {
        window.reset();
        app.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    kp::ScanView& scan() const { return *static_cast<kp::ScanView*>(window->page(kp::kScanPage)); }
};
std::unique_ptr<Console> console;

// The live path at a million rows, as the listener hands the server's signals to the console: a
// signal carries up to 4096 changes (the receiver's batches, merged when the bus lags). The changes
// are built before the clock runs, as the listener has them once a signal is read; the time covers
// applying them and the event loop's turn that follows (view and page updates).
using Changes = std::vector<kp::StoreChange>;

kp::StoreChange removalOf(const kp::EventRow& row) {
    return {kp::StoreChange::Kind::Remove, std::string(row.date()), std::string(row.priority()),
            std::string(row.host()), std::string(row.message())};
}

Changes liveBatch(std::size_t count, std::int64_t& next) {
    Changes batch;
    batch.reserve(count);
    for (std::size_t i = 0; i < count; ++i, ++next) {
        batch.push_back({kp::StoreChange::Kind::Set, std::to_string(1'798'000'000 + next),
                         next % 3 == 0 ? "User.Error" : "Local7.Debug",
                         "10.0.0." + std::to_string(next % 250),
                         "sshd[" + std::to_string(next % 9000) + "]: Accepted publickey for admin"});
    }
    return batch;
}

void applySignal(const Changes& batch) {
    console->app->state().applyBatch(batch);
    QApplication::processEvents();
}

void BM_ConsoleStartup(benchmark::State& state) {
    const std::size_t events = eventCount();
    for (auto _ : state) {
        console.reset();
        state.PauseTiming();
        auto started = std::make_unique<Console>();
        started->directory = makeStore(events);
        state.ResumeTiming();

        const auto start = Clock::now();
        started->app = std::make_unique<kp::AppDelegate>(kp::ConsolePaths::inDirectory(started->directory));
        QEventLoop wait;
        QObject::connect(started->app.get(), &kp::AppDelegate::storeLoaded, &wait, &QEventLoop::quit);
        started->app->initializeLog();
        wait.exec();
        const double loadSeconds = secondsSince(start);
        started->window = std::make_unique<kp::MainWindow>(*started->app);
        started->window->placeOnScreen();
        started->window->showPage(kp::kScanPage);
        started->window->show();
        const QImage firstPaint = started->window->grab().toImage();
        benchmark::DoNotOptimize(firstPaint.constBits());
        state.counters["load_s"] = loadSeconds;
        state.counters["rows"] = static_cast<double>(started->app->state().rows().size());
        console = std::move(started);
    }
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_ConsoleStartup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeleteThousandSelectedRows(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    kp::ScanView& scan = console->scan();
    scan.setPrompts(console->prompts);
    QTableView& table = *scan.tableView();
    for (auto _ : state) {
        state.PauseTiming();
        const int rows = table.model()->rowCount();
        const int step = std::max(1, rows / 1000);
        QItemSelection selection;
        for (int row = 0, picked = 0; row < rows && picked < 1000; row += step, ++picked) {
            selection.select(table.model()->index(row, 0), table.model()->index(row, 0));
        }
        table.selectionModel()->select(selection,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        state.ResumeTiming();

        scan.deleteEvents();
        QApplication::processEvents();
    }
    state.counters["rows_left"] = static_cast<double>(console->app->state().rows().size());
}
BENCHMARK(BM_DeleteThousandSelectedRows)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keystroke in the events page's search at a million rows: from the text changing to the last
// match listed, the event loop turning meanwhile as it would for the user. longest_ms is the
// longest the main thread was held at a stretch (the first slice runs in the keystroke itself).
// Arg 0: the first letter; 1: one more letter of a host (narrows: only the last matches are
// tested); 2: a letter deleted (widens: every row is tested); 3: a text no event holds, after
// another (every row tested, none taken: the worst case).
void BM_SearchKeystroke(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    static const std::pair<const char*, const char*> kKeystrokes[] = {
        {"", "a"}, {"10.0.1", "10.0.12"}, {"10.0.12", "10.0.1"}, {"z", "no such text"}};
    const auto& [before, after] = kKeystrokes[state.range(0)];
    kp::ScanView& scan = console->scan();
    kp::EventFilterModel& filter = *scan.model();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scan.searchField()->setText(QString::fromLatin1(before));
        filter.finishScan();
        QApplication::processEvents();
        state.ResumeTiming();

        auto start = Clock::now();
        scan.searchField()->setText(QString::fromLatin1(after));
        longest = std::max(longest, secondsSince(start));
        while (filter.scanning()) {
            start = Clock::now();
            QApplication::processEvents();
            longest = std::max(longest, secondsSince(start));
        }
    }
    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["shown"] = static_cast<double>(filter.shown());
    scan.searchField()->clear();
    filter.finishScan();
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One "Set" notification while the events page shows a million rows: the row goes in at the top.
void BM_NewEventOnTop(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    console->scan().tableView()->clearSelection();
    std::int64_t n = 0;
    for (auto _ : state) {
        console->app->state().applyBatch({{kp::StoreChange::Kind::Set, std::to_string(1'797'000'000 + n++),
                                           "Local7.Debug", "10.0.0.1", "new event"}});
    }
    QApplication::processEvents();
}
BENCHMARK(BM_NewEventOnTop)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One "Remove" notification of the age-based removal: the oldest event leaves the bottom.
void BM_RemoveOldestEvent(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    const kp::EventRows& rows = console->app->state().rows();
    for (auto _ : state) {
        console->app->state().applyBatch({removalOf(rows[rows.size() - 1])});
    }
    QApplication::processEvents();
}
BENCHMARK(BM_RemoveOldestEvent)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr std::size_t kSignalLimit = 4096;

void setPerHundredCounters(benchmark::State& state, std::size_t eventsPerIteration) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * eventsPerIteration));
    state.counters["per_100_events"] =
        benchmark::Counter(static_cast<double>(eventsPerIteration) / 100.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One signal of 4096 new events.
void BM_LiveBatch4096(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    console->scan().tableView()->clearSelection();
    std::int64_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Changes batch = liveBatch(kSignalLimit, next);
        state.ResumeTiming();
        applySignal(batch);
    }
    setPerHundredCounters(state, kSignalLimit);
    state.counters["rows"] = static_cast<double>(console->app->state().rows().size());
}
BENCHMARK(BM_LiveBatch4096)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same signal while the page lists a search's matches: one new event in 250 matches, and the
// rows it lists move down under the new ones.
void BM_LiveBatch4096WhileSearching(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    kp::ScanView& scan = console->scan();
    scan.tableView()->clearSelection();
    scan.searchField()->setText(QStringLiteral("10.0.0.7"));
    scan.model()->finishScan();
    std::int64_t next = 5'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        const Changes batch = liveBatch(kSignalLimit, next);
        state.ResumeTiming();
        applySignal(batch);
    }
    setPerHundredCounters(state, kSignalLimit);
    state.counters["shown"] = static_cast<double>(scan.model()->shown());
    scan.searchField()->clear();
    scan.model()->finishScan();
}
BENCHMARK(BM_LiveBatch4096WhileSearching)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// One signal of 4096 removals from the age-based removal pass. Arg 0: the 4096 oldest events, one
// block at the bottom; arg 1: every other one of the 8192 oldest (a severity kept longer stays);
// arg 2: the 4095 oldest and one event the console does not hold (deleted from the console
// meanwhile), which makes the pass read every row: the worst case.
void BM_RemovalBatch4096(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    const std::size_t step = state.range(0) == 1 ? 2 : 1;
    const bool oneNotHeld = state.range(0) == 2;
    const kp::EventRows& rows = console->app->state().rows();
    for (auto _ : state) {
        state.PauseTiming();
        Changes batch;
        for (std::size_t k = 0; k < kSignalLimit; ++k) {
            batch.push_back(removalOf(rows[rows.size() - 1 - k * step]));
        }
        if (oneNotHeld) {
            batch.back().Message += " (not held)";
        }
        const std::size_t expected = rows.size() - kSignalLimit + (oneNotHeld ? 1 : 0);
        state.ResumeTiming();
        applySignal(batch);
        if (rows.size() != expected) {
            state.SkipWithError("a removal missed its row");
            return;
        }
    }
    setPerHundredCounters(state, kSignalLimit);
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_RemovalBatch4096)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One second of a sustained 50,000 events per second, in signals of the receiver's batch (256) or
// of the most a signal carries (4096): the console keeps up while an iteration takes under 1 s.
void BM_SustainedLiveRate(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    constexpr std::size_t kPerSecond = 50'000;
    const auto perSignal = static_cast<std::size_t>(state.range(0));
    std::int64_t next = 10'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Changes> second;
        for (std::size_t sent = 0; sent < kPerSecond; sent += perSignal) {
            second.push_back(liveBatch(std::min(perSignal, kPerSecond - sent), next));
        }
        state.ResumeTiming();
        for (const auto& batch : second) {
            applySignal(batch);
        }
    }
    setPerHundredCounters(state, kPerSecond);
    state.counters["rows"] = static_cast<double>(console->app->state().rows().size());
}
BENCHMARK(BM_SustainedLiveRate)
    ->Arg(256)
    ->Arg(4096)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the event loop (timers, paints) until `due`.
void runEventsUntil(Clock::time_point due) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    if (left.count() <= 0) {
        QApplication::processEvents();
        return;
    }
    QEventLoop wait;
    QTimer::singleShot(left, Qt::PreciseTimer, &wait, &QEventLoop::quit);
    wait.exec();
}

// The same second of 50,000 events, but paced in real time and handed to the listener as the bus
// would, so signals close together are gathered. cpu_per_s is the main thread's CPU time per
// second of events: the console keeps up while it stays well below 1. lag_ms is the time from the
// last signal to its rows being listed.
void BM_PacedLiveRate(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    constexpr std::size_t kPerSecond = 50'000;
    const auto perSignal = static_cast<std::size_t>(state.range(0));
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(perSignal) / kPerSecond));
    kp::StoreListener listener(QDBusConnection(QStringLiteral("not connected")), console->app->state());
    const kp::EventRows& rows = console->app->state().rows();
    std::int64_t next = 20'000'000;
    double cpu = 0;
    double lag = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Changes> second;
        for (std::size_t sent = 0; sent < kPerSecond; sent += perSignal) {
            second.push_back(liveBatch(std::min(perSignal, kPerSecond - sent), next));
        }
        const std::size_t target = rows.size() + kPerSecond;
        state.ResumeTiming();
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        for (std::size_t k = 0; k < second.size(); ++k) {
            runEventsUntil(start + period * static_cast<std::int64_t>(k));
            listener.receive(std::move(second[k]));
        }
        const auto lastSent = Clock::now();
        while (rows.size() < target) {
            runEventsUntil(Clock::now() + std::chrono::milliseconds(1));
        }
        lag += secondsSince(lastSent);
        cpu += threadCpuSeconds() - cpuStart;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["cpu_per_s"] = cpu / iterations;
    state.counters["lag_ms"] = lag / iterations * 1000.0;
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_PacedLiveRate)->Arg(256)->Arg(4096)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A report over the whole store: reading and grouping (on the builder's thread in the console) and
// handing the result to the table (on the main thread), for each of the four groupings.
void BM_BuildReport(benchmark::State& state) {
    if (!console) {
        state.SkipWithError("start-up did not run");
        return;
    }
    const auto kind = static_cast<kp::Report::Kind>(state.range(0));
    double mainThreadSeconds = 0;
    std::size_t groups = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        auto report = kp::ReportBuilder::build(
            {console->directory, kind, kp::ReportBuilder::kAllLogs, console->app->state().newDateFormat()},
            stop);
        const auto start = Clock::now();
        kp::ReportModel model;
        groups = static_cast<std::size_t>(report->groupKeys.size());
        model.setReport(std::make_shared<const kp::Report>(std::move(*report)));
        model.toggle(0);
        mainThreadSeconds = secondsSince(start);
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["main_thread_s"] = mainThreadSeconds;
}
BENCHMARK(BM_BuildReport)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    console.reset();
    return 0;
}
