// The console's log view on a large log: what a refresh of the log timer
// costs when nothing changed and when one line was appended, what the first
// read of the whole file costs, what drawing the log window costs per frame,
// and the process's peak resident memory with the view loaded.
//
//   quorvex_console_log_bench [--lines=N] [--benchmark_...]
//
// Ends with the lines scripts/bench collects; the targets are what keeps the
// console interactive (a refresh every second costs next to nothing, a
// frame fits in 16 ms, the start reads the log within a second):
//   BENCH console_log_refresh_unchanged us <t> - <= 50
//   BENCH console_log_refresh_one_line us <t> - <= 1000
//   BENCH console_log_first_read ms <t> - <= 1000
//   BENCH console_log_frame ms <t> - <= 16
//   BENCH console_log_peak_rss MiB <m> - <= 64
//
// The log (200,000 lines of about 110 bytes, as the server writes them, by
// default) is written to a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>

#include "bench/bench_support.h"
#include "console/dv_log_follower.h"
#include "console/dv_log_menu.h"

namespace {

int g_lines = 200000;
std::filesystem::path g_dir;
std::filesystem::path g_log;

std::string log_line(int i) {
  return "[2026-12-26 14:05:58 +00:00] [I] [px_session_worker.cpp:214] "
         "0ee59a60_d838_4916_8d59_13c6a07d2e24:request served " +
         std::to_string(i) + "\n";
}

void write_log() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv_log_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  g_dir = pattern;
  g_log = g_dir / "quorvex_server.log";
  std::ofstream out(g_log, std::ios::binary);
  for (int i = 0; i < g_lines; ++i) out << log_line(i);
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

void BM_LogFirstRead(benchmark::State& state) {
  for (auto _ : state) {
    dv_log_view view;
    dv_log_follower follower(g_log);
    follower.refresh(view);
    benchmark::DoNotOptimize(view.m_log_lines.data());
  }
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(g_log)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LogFirstRead)->Unit(benchmark::kMillisecond);

void BM_LogRefreshUnchanged(benchmark::State& state) {
  dv_log_view view;
  dv_log_follower follower(g_log);
  follower.refresh(view);
  for (auto _ : state) benchmark::DoNotOptimize(follower.refresh(view));
  state.counters["lines_kept"] = static_cast<double>(view.m_log_lines.size());
}
BENCHMARK(BM_LogRefreshUnchanged)->Unit(benchmark::kMicrosecond);

void BM_LogRefreshOneLineAppended(benchmark::State& state) {
  dv_log_view view;
  dv_log_follower follower(g_log);
  follower.refresh(view);
  std::ofstream out(g_log, std::ios::binary | std::ios::app);
  int i = g_lines;
  for (auto _ : state) {
    state.PauseTiming();
    out << log_line(i++) << std::flush;
    state.ResumeTiming();
    benchmark::DoNotOptimize(follower.refresh(view));
  }
}
BENCHMARK(BM_LogRefreshOneLineAppended)->Unit(benchmark::kMicrosecond);

// One frame's log window at 160x50 with the view full, as every key press
// draws it.
void BM_LogWindowFrame(benchmark::State& state) {
  std::recursive_mutex mutex;
  dv_log_view view;
  dv_log_follower follower(g_log);
  follower.refresh(view);
  ftxui::Component menu = dv_log_menu(view, mutex);
  auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(160), ftxui::Dimension::Fixed(50));
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    ftxui::Element window =
        ftxui::window(ftxui::text("log"), menu->Render() | ftxui::vscroll_indicator | ftxui::yframe);
    ftxui::Render(screen, window);
  }
  state.counters["peak_RSS_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_LogWindowFrame)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration (in its own unit) and the
// peak memory counter.
class figure_reporter : public benchmark::ConsoleReporter {
 public:
  figure_reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      times[run.run_name.function_name] = run.GetAdjustedRealTime();
      const auto rss = run.counters.find("peak_RSS_MiB");
      if (rss != run.counters.end()) peak_rss = rss->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  double peak_rss = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bench_args args("quorvex_console_log_bench", "the console's log view on a large log");
  args.option("lines", "200000", "lines of the log").passThrough("--benchmark_");
  args.parse(argc, argv);
  g_lines = static_cast<int>(std::max(1LL, args.integer("lines")));
  int rest = static_cast<int>(args.rest().size());
  benchmark::Initialize(&rest, args.rest().data());
  write_log();
  figure_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  const struct {
    const char* benchmark;
    const char* name;
    const char* unit;
    double target;
  } figures[] = {
      {"BM_LogRefreshUnchanged", "console_log_refresh_unchanged", "us", 50},
      {"BM_LogRefreshOneLineAppended", "console_log_refresh_one_line", "us", 1000},
      {"BM_LogFirstRead", "console_log_first_read", "ms", 1000},
      {"BM_LogWindowFrame", "console_log_frame", "ms", 16},
  };
  int result = 0;
  for (const auto& f : figures) {
    const auto found = reporter.times.find(f.benchmark);
    if (found == reporter.times.end()) {
      std::fprintf(stderr, "quorvex_console_log_bench: %s gave no time\n", f.benchmark);
      result = 1;
      continue;
    }
    std::printf("BENCH %s %s %.3f - <= %g\n", f.name, f.unit, found->second, f.target);
  }
  std::printf("BENCH console_log_peak_rss MiB %.1f - <= 64\n", reporter.peak_rss);
  return result;
}
