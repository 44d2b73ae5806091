// Rows of the benchmark table and the statistics behind them, shared by the
// benchmark programs. Every program prints its figures as lines
//   ROW<TAB>figure<TAB>value<TAB>baseline<TAB>ratio<TAB>target<TAB>verdict
// on stdout (bench/run collects them into one table) and anything else it has
// to say on stderr. Single-threaded use: the programs print from their main thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Verdicts: "ok" and "MISSED" for a figure with a target, "-" for one without.
inline const char* verdict(bool met) { return met ? "ok" : "MISSED"; }

inline void row(const std::string& figure, const std::string& value, const std::string& baseline,
                const std::string& ratio, const std::string& target, const std::string& verdict) {
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), baseline.c_str(), ratio.c_str(),
                target.c_str(), verdict.c_str());
    std::fflush(stdout);  // rows survive a program that is stopped half-way
}

// A number with a fixed count of decimals and a unit ("16.02 ms").
inline std::string fixed(double value, int decimals, const std::string& unit = {}) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}

// "1.23x", or "-" when there is nothing to divide by.
inline std::string ratio(double value, double baseline) {
    if (!(baseline > 0) || !std::isfinite(value)) return "-";
    return fixed(value / baseline, 2) + "x";
}

// Order statistics of a sample; nearest-rank percentiles, 0 for an empty sample.
struct Summary {
    size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
    double min = 0;
    double mean = 0;
};

inline double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

inline Summary summarise(std::vector<double> sample) {
    Summary s;
    s.count = sample.size();
    if (sample.empty()) return s;
    std::sort(sample.begin(), sample.end());
    s.median = percentile(sample, 50);
    s.p99 = percentile(sample, 99);
    s.max = sample.back();
    s.min = sample.front();
    double sum = 0;
    for (double v : sample) sum += v;
    s.mean = sum / static_cast<double>(sample.size());
    return s;
}

// "12.3 (10.1-14.0)": the median of a sample and its spread (min-max), each
// multiplied by scale.
inline std::string spreadText(const Summary& s, double scale, int decimals) {
    return fixed(s.median * scale, decimals) + " (" + fixed(s.min * scale, decimals) + "-" +
           fixed(s.max * scale, decimals) + ")";
}

// A ratio measured once per repetition is noise when its spread covers 1.0:
// then the repetitions do not tell value and baseline apart.
inline bool isNoise(const Summary& ratios) { return ratios.count > 0 && ratios.min <= 1.0 && ratios.max >= 1.0; }

// "0.62x (0.55-0.70)" from the ratios of the repetitions, with " noise" after a
// spread that covers 1.0; "-" for none.
inline std::string ratioSpread(const Summary& ratios) {
    if (ratios.count == 0) return "-";
    return fixed(ratios.median, 2) + "x (" + fixed(ratios.min, 2) + "-" + fixed(ratios.max, 2) + ")" +
           (isNoise(ratios) ? " noise" : "");
}

// A sample's spread as the drawing and server benchmarks give it: the Summary of
// the repetitions (or windows).
using Spread = Summary;
inline Spread spreadOf(const std::vector<double>& sample) { return summarise(sample); }

// "266 us (250-290)": the median with its unit, then min-max, as spreadText does.
inline std::string withSpread(const Spread& s, int decimals, const std::string& unit = {}) {
    if (s.count == 0) return "-";
    std::string text = fixed(s.median, decimals, unit);
    if (s.count > 1) text += " (" + fixed(s.min, decimals) + "-" + fixed(s.max, decimals) + ")";
    return text;
}

// ratioSpread of ratios measured one per repetition.
inline std::string ratioSpread(const std::vector<double>& ratios) { return ratioSpread(summarise(ratios)); }

}  // namespace bench
