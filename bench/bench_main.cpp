// vistaro-bench: runs the registered benchmarks, then prints a summary that
// states each time as a ratio to OpenCV's cvtColor of the same run (so the
// figures carry over between machines) and checks the performance goals.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_frames.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// The unit of the summary's last column and of the goals in kTimes. Its name starts with the peer
// prefix, so it is itself listed among the peers.
constexpr char kFloorName[] = "BM_Peer_CvtColor";
constexpr char kPeerPrefix[] = "BM_Peer_";  // peers are listed after ours

// A time and an error exclude each other: a successful run clears the error, and an error is
// stored only while there is no time.
struct Measurement {
  std::string name;
  std::optional<double> microseconds;  // empty when the benchmark failed
  std::string error;
  bool median = false;  // the median of repetitions, not a single run
};

// Keeps one real time per benchmark, in the order they ran. With
// repetitions the median aggregate wins over the single runs.
class RunCollector {
 public:
  // Called for every run the library reports, single or aggregate. The order of the tests decides
  // which of several runs of one benchmark is kept.
  void Add(const Run& run) {
    // These entries describe a fitted complexity curve, not a measured time.
    if (run.report_big_o || run.report_rms) return;
    // The unit test keeps out aggregates that are percentages rather than times.
    const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                          run.aggregate_unit == benchmark::kTime;
    if (run.run_type == Run::RT_Aggregate && !isMedian) return;
    // The run name carries no aggregate suffix, so the median and the single repetitions land in
    // the same entry. It does include arguments, which is why the goals spell out names such as
    // BM_SyncRun/jobs:1.
    Measurement& m = Find(run.run_name.str());
    if (run.error_occurred) {
      // A repetition that fails after another succeeded does not discard the time already held.
      if (!m.microseconds) m.error = run.error_message;
      return;
    }
    // Once a median is stored, only another median may replace it. Among single runs the last one
    // stays.
    if (m.median && !isMedian) return;
    // The adjusted time is per iteration in the run's own unit, and the multiplier is that unit's
    // count per second. A run of 2.5 ms gives 2.5 / 1e3 * 1e6 = 2500 µs.
    m.microseconds =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
    m.median = isMedian;
    m.error.clear();
  }

  const std::vector<Measurement>& Results() const { return results_; }

  // Null means the benchmark did not run, which PrintSummary treats differently from one that ran
  // and failed. The pointer leads into results_, so it holds only until Add appends an entry.
  const Measurement* Get(const std::string& name) const {
    for (const Measurement& m : results_) {
      if (m.name == name) return &m;
    }
    return nullptr;
  }

  // The time of `name` when it ran successfully.
  std::optional<double> Time(const std::string& name) const {
    const Measurement* m = Get(name);
    return m ? m->microseconds : std::nullopt;
  }

 private:
  // Appending at first sight keeps the order of running, which the summary table follows. The
  // returned reference is valid until the next append.
  Measurement& Find(const std::string& name) {
    for (Measurement& m : results_) {
      if (m.name == name) return m;
    }
    results_.push_back(Measurement{name, std::nullopt, {}, false});
    return results_.back();
  }

  std::vector<Measurement> results_;
};

// Any of the library's reporters, also handing every run to the collector.
template <class Base>
class CollectingReporter : public Base {
 public:
  // The remaining arguments go to the library reporter's constructor, such as the colour option
  // for the console.
  template <class... Args>
  explicit CollectingReporter(RunCollector* collector, Args&&... args)
      : Base(std::forward<Args>(args)...), collector_(collector) {}

  // Recording comes before the base class prints, and the runs are passed on unchanged, so the
  // library's normal output stays as it was.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      collector_->Add(run);
    Base::ReportRuns(runs);
  }

 private:
  // Not owned; the collector must outlive the reporter.
  RunCollector* collector_;
};

// How a goal's figure reads.
enum class GoalUnit {
  kTimes,         // a multiple of the floor: "2.10x"
  kRatio,         // a plain ratio of two benchmarks: "0.250"
  kMicroseconds,  // an absolute time (no denominator): "812.4 µs"
};

// A derived figure: the sum of some times, over another time unless it is
// absolute, with an optional goal it must not exceed.
struct Goal {
  std::string label;
  // Names must match the collected run names exactly; one that matches nothing drops the goal from
  // the summary.
  std::vector<std::string> numerator;
  std::string denominator;  // empty for kMicroseconds
  // Without a limit the figure is printed for information, with no PASS or MISS.
  std::optional<double> limit;
  GoalUnit unit;
};

// Goals are printed in this order. Labels are free text, and just the names in the other fields
// select the measurements, so a renamed benchmark must be changed in both.
const std::vector<Goal>& Goals() {
  static const std::vector<Goal> goals = {
      {"grey + edge picture = (BM_GrayImage + BM_EdgeImage) / cvtColor",
       {"BM_GrayImage", "BM_EdgeImage"},
       kFloorName,
       3.0,
       GoalUnit::kTimes},
      {"  for comparison, OpenCV edge stage = BM_Peer_EdgeStage / cvtColor",
       {"BM_Peer_EdgeStage"},
       kFloorName,
       std::nullopt,
       GoalUnit::kTimes},
      {"tracking pass of 8 lines = BM_TrackSegments / cvtColor",
       {"BM_TrackSegments"},
       kFloorName,
       2.0,
       GoalUnit::kTimes},
      {"DetectSegments on clutter / FastLineDetector",
       {"BM_DetectSegments/clutter"},
       "BM_Peer_FastLineDetector",
       0.25,
       GoalUnit::kRatio},
      {"tracking frame = BM_ProcessLeftFrame/track / cvtColor",
       {"BM_ProcessLeftFrame/track"},
       kFloorName,
       4.0,
       GoalUnit::kTimes},
      {"detection frame with ~10 clutter segments = BM_ProcessLeftFrame/detect_clutter10 / "
       "BM_Peer_Aruco3",
       {"BM_ProcessLeftFrame/detect_clutter10"},
       "BM_Peer_Aruco3",
       1.0,
       GoalUnit::kRatio},
      {"robust tracking frame = BM_ProcessLeftFrame/robust_track / cvtColor",
       {"BM_ProcessLeftFrame/robust_track"},
       kFloorName,
       5.0,
       GoalUnit::kTimes},
      {"robust tracking frame through a barrel lens, known = "
       "BM_ProcessLeftFrame/robust_track_lens_known / cvtColor",
       {"BM_ProcessLeftFrame/robust_track_lens_known"},
       kFloorName,
       5.0,
       GoalUnit::kTimes},
      {"... the lens estimated from the pattern = "
       "BM_ProcessLeftFrame/robust_track_lens_estimated / cvtColor",
       {"BM_ProcessLeftFrame/robust_track_lens_estimated"},
       kFloorName,
       5.0,
       GoalUnit::kTimes},
      {"robust detection frame with ~10 clutter segments = "
       "BM_ProcessLeftFrame/robust_detect_clutter10 / BM_Peer_Aruco3",
       {"BM_ProcessLeftFrame/robust_detect_clutter10"},
       "BM_Peer_Aruco3",
       1.0,
       GoalUnit::kRatio},
      {"robust detection frame on the cluttered desk = BM_ProcessLeftFrame/robust_detect_desk / "
       "BM_Peer_Aruco3",
       {"BM_ProcessLeftFrame/robust_detect_desk"},
       "BM_Peer_Aruco3",
       1.0,
       GoalUnit::kRatio},
      {"no pattern, a look-alike grid = BM_ProcessLeftFrame/robust_lookalike / "
       "BM_Peer_Aruco3_LookAlike (the same frame)",
       {"BM_ProcessLeftFrame/robust_lookalike"},
       "BM_Peer_Aruco3_LookAlike",
       1.0,
       GoalUnit::kRatio},
      {"vistaro-sync: reading the counter at a known place = BM_ReadCounter_KnownPlace / "
       "BM_DecodeMjpegFrame",
       {"BM_ReadCounter_KnownPlace"},
       "BM_DecodeMjpegFrame",
       std::nullopt,
       GoalUnit::kRatio},
      {"vistaro-sync: finding and reading it = BM_ReadCounter_Search / BM_DecodeMjpegFrame",
       {"BM_ReadCounter_Search"},
       "BM_DecodeMjpegFrame",
       std::nullopt,
       GoalUnit::kRatio},
      {"vistaro-sync, whole run on one core = BM_SyncRun/jobs:1 / BM_SyncDecodeBoth",
       {"BM_SyncRun/jobs:1"},
       "BM_SyncDecodeBoth",
       1.5,
       GoalUnit::kRatio},
      {"  against decoding without RGB = BM_SyncRun/jobs:1 / BM_SyncDecodeOnlyBoth",
       {"BM_SyncRun/jobs:1"},
       "BM_SyncDecodeOnlyBoth",
       std::nullopt,
       GoalUnit::kRatio},
      {"vistaro-sync, two jobs against one = BM_SyncRun/jobs:2 / BM_SyncRun/jobs:1",
       {"BM_SyncRun/jobs:2"},
       "BM_SyncRun/jobs:1",
       0.6,
       GoalUnit::kRatio},
      {"  three jobs against one = BM_SyncRun/jobs:3 / BM_SyncRun/jobs:1",
       {"BM_SyncRun/jobs:3"},
       "BM_SyncRun/jobs:1",
       std::nullopt,
       GoalUnit::kRatio},
      {"search at 30 segments = BM_SearchCorrespondence/30 in µs",
       {"BM_SearchCorrespondence/30"},
       "",
       1000.0,
       GoalUnit::kMicroseconds},
  };
  return goals;
}

// With std::fixed the precision counts decimals, not significant digits: 2.104 with two decimals
// gives "2.10".
std::string Fixed(double value, int decimals) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

std::string Ratio(double value, bool timesSuffix) {
  return timesSuffix ? Fixed(value, 2) + "x" : Fixed(value, 3);
}

std::string GoalFigure(double value, GoalUnit unit) {
  switch (unit) {
    case GoalUnit::kTimes:
      return Ratio(value, true);
    case GoalUnit::kRatio:
      return Ratio(value, false);
    case GoalUnit::kMicroseconds:
      return Fixed(value, 1) + " µs";
  }
  // Every unit returns inside the switch; this ends the function for values outside the
  // enumeration.
  return {};
}

// Limits are shown with fewer decimals than figures: 3.0 reads "3x" and 0.6 reads "0.60". Limits
// in kTimes and kMicroseconds should stay whole numbers, as those in Goals() are, for the text to
// match the value compared.
std::string GoalLimit(double limit, GoalUnit unit) {
  switch (unit) {
    case GoalUnit::kTimes:
      return Fixed(limit, 0) + "x";
    case GoalUnit::kRatio:
      return Fixed(limit, 2);
    case GoalUnit::kMicroseconds:
      return Fixed(limit, 0) + " µs";
  }
  return {};
}

bool IsPeer(const std::string& name) {
  // A name shorter than the prefix simply compares unequal.
  return name.compare(0, std::strlen(kPeerPrefix), kPeerPrefix) == 0;
}

// Prints the table of times first, then the goals derived from them. It prints nothing when no
// benchmark was recorded, for example when a filter matched none.
void PrintSummary(const RunCollector& collector, std::ostream& out) {
  const std::vector<Measurement>& results = collector.Results();
  if (results.empty()) return;
  bool anyMedian = false;
  // The column starts at the width of its header, so short names cannot make it narrower.
  size_t nameWidth = std::strlen("benchmark");
  for (const Measurement& m : results) {
    anyMedian = anyMedian || m.median;
    nameWidth = std::max(nameWidth, m.name.size());
  }
  // Empty when the floor was filtered out or failed; the ratio column then shows a dash, while the
  // times are still printed.
  const std::optional<double> floor = collector.Time(kFloorName);

  out << "\nSummary: real time per call, " << (anyMedian ? "median of the repetitions" : "one run")
      << "; single-core (OpenCV threads: " << cv::getNumThreads() << ")\n";
  // "µ" is two bytes: pad its header by hand.
  out << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << "benchmark"
      << "      time µs  / cvtColor\n";
  // Called twice over the same results, so our benchmarks come before the peers and each group
  // keeps its order of running.
  const auto printRows = [&](bool peers) {
    for (const Measurement& m : results) {
      if (IsPeer(m.name) != peers) continue;
      out << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << m.name << std::right;
      if (!m.microseconds) {
        out << "  failed: " << m.error << "\n";
        continue;
      }
      out << std::setw(13) << Fixed(*m.microseconds, 2) << std::setw(11)
          << (floor && *floor > 0 ? Ratio(*m.microseconds / *floor, true) : std::string("-"))
          << "\n";
    }
  };
  printRows(false);
  printRows(true);

  bool headed = false;
  // The heading waits for the first goal that has something to show, so a filtered run prints no
  // empty section.
  const auto head = [&] {
    if (!headed) out << "\nGoals:\n";
    headed = true;
  };
  for (const Goal& goal : Goals()) {
    std::vector<std::string> names = goal.numerator;
    // An absolute goal has no denominator; looking up its empty name would find nothing and drop
    // the goal.
    if (!goal.denominator.empty()) names.push_back(goal.denominator);
    // A goal whose benchmarks did not all run (a filter) is left out; one
    // whose benchmark failed is shown, so a goal never silently disappears.
    bool allRan = true;
    std::string failed;
    for (const std::string& name : names) {
      const Measurement* m = collector.Get(name);
      allRan = allRan && m;
      // Only the first failing benchmark is remembered, and it is the one the message names.
      if (m && !m->microseconds && failed.empty()) failed = name;
    }
    if (!allRan) continue;
    if (!failed.empty()) {
      head();
      // A failure counts as a missed goal only where there is a limit to miss.
      out << "  " << goal.label << ": not measured, " << failed << " failed"
          << (goal.limit ? ": MISS" : "") << "\n";
      continue;
    }
    // From here every benchmark named has a time, so the optionals below can be dereferenced.
    double sum = 0.0;
    for (const std::string& name : goal.numerator)
      sum += *collector.Time(name);
    // Dividing by 1 leaves an absolute goal's sum in microseconds.
    const double below = goal.denominator.empty() ? 1.0 : *collector.Time(goal.denominator);
    // A denominator of zero gives no meaningful ratio, so the goal is left out.
    if (below <= 0) continue;
    head();
    // With times of 30 and 50 µs over a floor of 40 µs the figure is 2.00x, which passes a limit
    // of 3.
    const double figure = sum / below;
    out << "  " << goal.label << " = " << GoalFigure(figure, goal.unit);
    // The comparison uses the unrounded figure: 3.001 against a limit of 3 prints as 3.00x and is
    // still a MISS. A figure equal to the limit passes.
    if (goal.limit) {
      out << ", goal <= " << GoalLimit(*goal.limit, goal.unit) << ": "
          << (figure <= *goal.limit ? "PASS" : "MISS");
    }
    out << "\n";
  }
}

// The output format the library will be asked for; Initialize() removes the
// flag from argv, so it is read first.
std::string FormatFlag(int argc, char** argv) {
  constexpr char kFlag[] = "--benchmark_format=";
  std::string format = "console";
  for (int i = 1; i < argc; ++i) {
    // The loop runs to the end, so the last of several format flags wins.
    if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0)
      format = argv[i] + std::strlen(kFlag);
  }
  return format;
}

std::unique_ptr<benchmark::BenchmarkReporter> MakeReporter(const std::string& format,
                                                           RunCollector* collector) {
  if (format == "json")
    return std::make_unique<CollectingReporter<benchmark::JSONReporter>>(collector);
  // Null marks a format that has no collecting reporter here; main turns it into an error.
  if (format != "console") return nullptr;
  // Colour codes are written only to a terminal, so redirected output stays plain text.
  const auto options = isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                             : benchmark::ConsoleReporter::OO_None;
  return std::make_unique<CollectingReporter<benchmark::ConsoleReporter>>(collector, options);
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede Initialize, which takes the library's flags out of argv.
  const std::string format = FormatFlag(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Whatever Initialize left over is unknown, so a mistyped flag stops the program before anything
  // is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Ours run on one core; so must the peers, or the ratios mean nothing.
  cv::setNumThreads(1);
  // Lives until main returns, so the tracker stays set up while the benchmarks run and is shut
  // down on the early returns too.
  const BenchTracker tracker;
  if (!tracker.Ready()) {
    std::cerr << "vistaro-bench: cannot read the line model " VISTARO_SOURCE_DIR "/modelo.mdl\n";
    return 1;
  }

  // Declared before the reporter, which keeps a pointer to it, and so destroyed after it.
  RunCollector collector;
  const std::unique_ptr<benchmark::BenchmarkReporter> reporter = MakeReporter(format, &collector);
  if (!reporter) {
    std::cerr << "vistaro-bench: --benchmark_format must be console or json\n";
    return 1;
  }
  // Machine-readable output keeps stdout to itself; the notes go to stderr.
  std::ostream& notes = format == "console" ? std::cout : std::cerr;
  notes << "OpenCV threads: " << cv::getNumThreads()
        << " (cv::setNumThreads(1)); every measurement, ours and the peers', is single-core.\n"
        << std::flush;
  // Fills the collector through the reporter, so the summary can be printed only afterwards.
  benchmark::RunSpecifiedBenchmarks(reporter.get());
  PrintSummary(collector, notes);
  benchmark::Shutdown();
  // A missed goal shows in the summary alone; the exit status does not reflect it.
  return 0;
}
