// Rendering speed of large templates: the work must grow with the size of the page, not faster.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "publish/Template.h"

namespace {

// scale 1: 10 MiB with 100,000 markers, all after the page's one "</head>"; ordinary tags in between.
std::string MakeTemplate(int scale) {
    const size_t size = static_cast<size_t>(scale) * 10 * 1024 * 1024;
    const int markers = scale * 100000;
    const char* const kMarkers[] = {"<address>", "<Date>", "<TIME>"};
    std::string page = "<html><head><title>Where to find us</title></head>\r\n<body>\r\n";
    const size_t stride = (size - page.size()) / static_cast<size_t>(markers);
    const std::string filler = "<p class='line'>The office link is up at <b>this</b> address:</p> ";
    for (int i = 0; i < markers; ++i) {
        std::string chunk;
        std::string marker = kMarkers[i % 3];
        while (chunk.size() + filler.size() + marker.size() <= stride) chunk += filler;
        chunk.append(stride - chunk.size() - marker.size(), ' ');
        page += chunk;
        page += marker;
    }
    page.append(size - page.size(), '\n');
    return page;
}

void BM_RenderTemplate(benchmark::State& state) {
    const std::string page = MakeTemplate(static_cast<int>(state.range(0)));
    const std::string address = "203.0.113.7", date = "06/12/2026", time = "15:00:06";
    for (auto _ : state) {
        std::string out = RenderTemplate(page, address, date, time);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    state.counters["MiB"] = static_cast<double>(page.size()) / (1024.0 * 1024.0);
}

// The floor: the same bytes copied into a fresh string, no rendering.
void BM_CopyPage(benchmark::State& state) {
    const std::string page = MakeTemplate(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string out(page);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

BENCHMARK(BM_CopyPage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderTemplate)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A fixed threshold: otherwise glibc keeps the 10 MiB page on its heap after the first round but maps
    // the 40 MiB one afresh every time, and the two sizes would not pay alike for their memory.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
