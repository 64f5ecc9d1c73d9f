// The receiver's per-datagram work that does not touch the kernel: decode, address and date texts,
// and the store line appended to the batch buffer.
#include "StoreFormat.h"
#include "receiver/DatagramDecoder.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kTypical =
    "<13>Dec  7 12:34:56 benchhost app[4242]: user admin logged in from 10.1.2.3 port "
    "52311 ssh2, session opened, nothing unusual about it at all";

void BM_Decode(benchmark::State& state) {
    const std::string datagram = state.range(0) == 0 ? kTypical : "<13>" + std::string(1020, 'x');
    kp::DecodedDatagram decoded;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kp::decodeDatagram(datagram, decoded));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->ArgNames({"long"});

void BM_DecodeAndFormatLine(benchmark::State& state) {
    kp::DecodedDatagram decoded;
    std::string lines;
    lines.reserve(1 << 20);
    char address[kp::kAddressTextSize];
    char date[kp::kDateTextSize];
    double instant = 1765000000.25;
    for (auto _ : state) {
        (void)kp::decodeDatagram(kTypical, decoded);
        const auto a = kp::formatDottedAddress(htonl(0x0A000001), address);
        const auto d = kp::formatDateSeconds(instant, date);
        kp::appendStoreLine(lines, {date, d}, decoded.priority, {address, a}, decoded.message());
        if (lines.size() > (1 << 19)) {
            lines.clear();
        }
        instant += 1e-5;
    }
}
BENCHMARK(BM_DecodeAndFormatLine);

} // namespace

BENCHMARK_MAIN();
