// Runs every benchmark, then prints each implementation's time as a ratio
// of the baseline measured in the same run. Benchmarks are named
// "<Group>/<impl>/<N>"; the impl called "baseline" is the reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Sample {
    std::string group, impl, n;
    double value;  // real time, or bytes per entry where that is what is measured
    bool counter;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.benchmark_name();
            const size_t a = name.find('/');
            const size_t b = a == std::string::npos ? a : name.find('/', a + 1);
            if (b == std::string::npos) continue;
            std::string n = name.substr(b + 1);
            const size_t extra = n.find('/');
            if (extra != std::string::npos) n = n.substr(0, extra);
            // The memory benchmarks measure bytes per entry; every other one
            // its time (its other counters only describe the run).
            bool counter = false;
            double value = r.GetAdjustedRealTime();
            const auto bytes = r.counters.find("bytes_per_entry");
            if (bytes != r.counters.end()) {
                counter = true;
                value = bytes->second.value;
            }
            samples.push_back({name.substr(0, a), name.substr(a + 1, b - a - 1), n, value, counter});
        }
    }
    std::vector<Sample> samples;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::map<std::string, double> baseline;
    for (const Sample& s : reporter.samples)
        if (s.impl == "baseline") baseline[s.group + "/" + s.n] = s.value;
    std::printf("\nRatios against the baseline of the same run (time, or the counter, / the baseline's):\n");
    for (const Sample& s : reporter.samples) {
        if (s.impl == "baseline") continue;
        auto it = baseline.find(s.group + "/" + s.n);
        if (it == baseline.end() || it->second <= 0) continue;
        std::printf("  %-28s %-14s N=%-8s %6.2f%s\n", s.group.c_str(), s.impl.c_str(), s.n.c_str(),
                    s.value / it->second, s.counter ? "  (counter)" : "");
    }
    benchmark::Shutdown();
    return 0;
}
