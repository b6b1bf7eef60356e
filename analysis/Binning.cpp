/*
 * Sorts points or plain values into bins of equal width and gives back plotted points at the bins'
 * middles. BinPoints and HistogramCounts make two passes: the first finds the range of the usable
 * data, CountClosedBins turns it into a number of bins or a refusal, and the second hands each
 * usable value to ForClosedBins, which may add it to two bins. RelativeHistogram uses half-open
 * bins in double precision instead, so a value counts once there. Out is cleared first in all
 * three, so a refusal leaves it empty.
 */
#include "analysis/Binning.h"

#include "analysis/Neurondata.h"

#include <cmath>

namespace
{
bool Usable(float v)
{
    return std::isfinite(v) && !IsNoValue(v);
}

// The closed bins of the data range [Minimum, Maximum] at the given interval: their number, or a
// refusal.
BinResult CountClosedBins(float Minimum, float Maximum, float Interval, bool Any, long long &Bins)
{
    // The negated comparison refuses a NaN interval as well as zero and negative ones.
    if (!(Interval > 0) || !std::isfinite(Interval))
        return BinResult::BadInterval;
    if (!Any)
        return BinResult::RangeTooSmall;
    float r = (Maximum - Minimum) / Interval;
    // Data that fill exactly one interval are refused too. A range of 0 to 10 with interval 2.5
    // gives r = 4 and 4 bins; 0 to 11 gives 4.4 and so 5 bins.
    if (!(r > 1))
        return BinResult::RangeTooSmall;
    double bins = std::ceil(static_cast<double>(r));
    if (!(bins <= static_cast<double>(MaxBins)))
        return BinResult::TooManyBins;
    Bins = static_cast<long long>(bins);
    return BinResult::Ok;
}

// Calls Add(i) for every closed bin i that holds x: the bin the division names and its
// neighbours, each tested as lower <= x <= upper with the bin edges computed as a plain walk
// over the bins would compute them.
template <typename F> void ForClosedBins(float x, float Minimum, float Interval, long long Bins, F &&Add)
{
    // With Minimum 0 and Interval 2.5, x = 5 gives k = 2, and both bin 1 [2.5, 5] and bin 2 [5,
    // 7.5] take it. The largest x can give k equal to Bins; its neighbour k - 1 then takes it.
    long long k = static_cast<long long>(std::floor((static_cast<double>(x) - Minimum) / Interval));
    for (long long i = k - 1; i <= k + 1; ++i) {
        if (i < 0 || i >= Bins)
            continue;
        float lower = Minimum + static_cast<float>(i) * Interval;
        float upper = Minimum + static_cast<float>(i + 1) * Interval;
        if (lower <= x && x <= upper)
            Add(i);
    }
}
} // namespace

BinResult BinPoints(const std::vector<point> &Raw, float Interval, bool Average, std::vector<point> &Out)
{
    Out.clear();
    float minimum = 0, maximum = 0;
    bool any = false;
    for (const point &p : Raw) {
        // A point is dropped whole when either coordinate is unusable, so its x does not widen the
        // range. The second pass has to skip the same points.
        if (!Usable(p.x) || !Usable(p.y))
            continue;
        if (!any || p.x < minimum)
            minimum = p.x;
        if (!any || p.x > maximum)
            maximum = p.x;
        any = true;
    }
    long long bins = 0;
    BinResult result = CountClosedBins(minimum, maximum, Interval, any, bins);
    if (result != BinResult::Ok)
        return result;
    std::vector<double> sums(static_cast<std::size_t>(bins), 0.0);
    std::vector<long long> counts(static_cast<std::size_t>(bins), 0);
    for (const point &p : Raw) {
        if (!Usable(p.x) || !Usable(p.y))
            continue;
        ForClosedBins(p.x, minimum, Interval, bins, [&](long long i) {
            sums[static_cast<std::size_t>(i)] += p.y;
            ++counts[static_cast<std::size_t>(i)];
        });
    }
    for (long long i = 0; i < bins; ++i) {
        auto k = static_cast<std::size_t>(i);
        float y = 0;
        if (Average)
            y = counts[k] ? static_cast<float>(sums[k] / static_cast<double>(counts[k])) : 0.0f;
        else
            y = static_cast<float>(sums[k]);
        // Sums that cancel, such as 3 and -3, leave no point either.
        if (y == 0)
            continue;
        float lower = minimum + static_cast<float>(i) * Interval;
        float upper = minimum + static_cast<float>(i + 1) * Interval;
        Out.push_back({(lower + upper) / 2, y});
    }
    return BinResult::Ok;
}

BinResult HistogramCounts(const std::vector<float> &Values, float Interval, std::vector<point> &Out)
{
    Out.clear();
    float minimum = 0, maximum = 0;
    bool any = false;
    for (float v : Values) {
        // Zeros are skipped before the range is taken, so the first bin starts at the smallest
        // value that is not zero.
        if (!Usable(v) || v == 0)
            continue;
        if (!any || v < minimum)
            minimum = v;
        if (!any || v > maximum)
            maximum = v;
        any = true;
    }
    long long bins = 0;
    BinResult result = CountClosedBins(minimum, maximum, Interval, any, bins);
    if (result != BinResult::Ok)
        return result;
    std::vector<long long> counts(static_cast<std::size_t>(bins), 0);
    // Values 1, 2 and 3 with interval 1 give bins [1, 2] and [2, 3] with a count of 2 each: the 2
    // is counted twice, so the counts may add up to more than the number of values.
    for (float v : Values) {
        if (!Usable(v) || v == 0)
            continue;
        ForClosedBins(v, minimum, Interval, bins,
                      [&](long long i) { ++counts[static_cast<std::size_t>(i)]; });
    }
    for (long long i = 0; i < bins; ++i) {
        long long c = counts[static_cast<std::size_t>(i)];
        if (c == 0)
            continue;
        float lower = minimum + static_cast<float>(i) * Interval;
        float upper = minimum + static_cast<float>(i + 1) * Interval;
        Out.push_back({(lower + upper) / 2, static_cast<float>(c)});
    }
    return BinResult::Ok;
}

BinResult RelativeHistogram(const std::vector<float> &Sample, double Width, std::vector<point> &Out)
{
    Out.clear();
    if (!(Width >= 1e-16) || !std::isfinite(Width))
        Width = 1;
    double minimum = 0, maximum = 0;
    long long n = 0;
    for (float v : Sample) {
        if (!Usable(v))
            continue;
        if (n == 0 || v < minimum)
            minimum = v;
        if (n == 0 || v > maximum)
            maximum = v;
        ++n;
    }
    // An empty sample is no error here: the result is Ok with no points.
    if (n == 0)
        return BinResult::Ok;
    // The extra bin makes room for the half width before the minimum. Values 1, 2, 3 with width 1
    // give 3 bins starting at 0.5, each holding 1/3; equal values give one bin holding 1.
    double bins = std::ceil((maximum - minimum) / Width) + 1;
    if (!(bins <= static_cast<double>(MaxBins)))
        return BinResult::TooManyBins;
    auto count = static_cast<long long>(bins);
    double start = minimum - Width / 2;
    std::vector<long long> counts(static_cast<std::size_t>(count), 0);
    for (float v : Sample) {
        if (!Usable(v))
            continue;
        long long k = static_cast<long long>(std::floor((v - start) / Width));
        for (long long i = k - 1; i <= k + 1; ++i) {
            if (i < 0 || i >= count)
                continue;
            double lower = start + static_cast<double>(i) * Width;
            double upper = start + static_cast<double>(i + 1) * Width;
            if (lower <= v && v < upper) {
                ++counts[static_cast<std::size_t>(i)];
                break;
            }
        }
    }
    for (long long i = 0; i < count; ++i) {
        double lower = start + static_cast<double>(i) * Width;
        Out.push_back({static_cast<float>(lower + Width / 2),
                       static_cast<float>(static_cast<double>(counts[static_cast<std::size_t>(i)]) /
                                          static_cast<double>(n))});
    }
    return BinResult::Ok;
}

const char *BinMessage(BinResult Result)
{
    switch (Result) {
    case BinResult::Ok:
        return "";
    case BinResult::BadInterval:
        return "Please enter an interval size larger than 0";
    case BinResult::RangeTooSmall:
        return "The interval size is larger than the distribution range";
    case BinResult::TooManyBins:
        // The number in this text has to follow MaxBins.
        return "The interval size is too small for the distribution range: a graph can have at most 100000 "
               "intervals";
    }
    return "";
}
