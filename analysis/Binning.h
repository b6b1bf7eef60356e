#pragma once
// Binning of graph points and histogram values. Each pass is linear in the number of values: a
// value's bin is computed, then its neighbours are tested with the same comparisons, so edge
// values land in exactly the bins a test against every bin would give.
#include <vector>

// One plotted point.
struct point {
    float x = 0;
    float y = 0;
};

// The most bins one channel or sample may have; a finer interval is refused with a message.
inline constexpr long long MaxBins = 100000;

enum class BinResult {
    Ok,
    BadInterval,   // interval <= 0 or not a number
    RangeTooSmall, // the data span no more than one interval (or there are no data)
    TooManyBins,   // more than MaxBins
};

// Closed bins [min + i*w, min + (i+1)*w] from the smallest x of the data; a point on the edge of
// two bins counts in both. Each bin's y is the average (Average) or the sum of its points' y, at
// the bin's middle; bins whose y is 0 (empty ones too) are left out. Values that are not
// numbers or the missing-value marker are ignored.
BinResult BinPoints(const std::vector<point> &Raw, float Interval, bool Average, std::vector<point> &Out);

// The same closed bins over plain values, y the number of values in the bin; empty bins are left
// out. Zeros, values that are not numbers and the missing-value marker are ignored.
BinResult HistogramCounts(const std::vector<float> &Values, float Interval, std::vector<point> &Out);

// Half-open bins [min - w/2 + i*w, min - w/2 + (i+1)*w), i < ceil((max - min)/w) + 1, each
// drawn at its middle with the fraction of the sample it holds; every bin is kept. A width below
// 1e-16 bins with width 1. Missing values and values that are not numbers are ignored.
BinResult RelativeHistogram(const std::vector<float> &Sample, double Width, std::vector<point> &Out);

// Messages for the results above (empty for Ok).
const char *BinMessage(BinResult Result);
