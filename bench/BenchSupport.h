#pragma once
// What the benchmark drivers share: clocks, order statistics, the simulator's log read back
// with its timestamps, and one table row printed in the form scripts/bench collects.

#include <optional>
#include <string>
#include <vector>

namespace vt58::bench {

// CLOCK_MONOTONIC in ms, with its fraction.
double monoMs();

// Converts between the monotonic clock and the local time of day the simulator logs in.
class LogClock {
public:
    LogClock();
    // ms since local midnight of a monotonic reading.
    double timeOfDay(double mono) const { return mono + m_offset; }
    double mono(double timeOfDayMs) const { return timeOfDayMs - m_offset; }

private:
    double m_offset = 0;
};

// One request or reply from a vt58-sim log: the time its line was written (ms since local
// midnight, truncated to the ms as the log writes it) and its byte count.
struct SimFrame {
    double timeOfDayMs = 0;
    bool reply = false;
    int bytes = 0;
};
std::vector<SimFrame> readSimFrames(const std::string& logPath);

double median(std::vector<double> v);
// Nearest-rank percentile, p in 0..100.
double percentile(std::vector<double> v, double p);

// A row of the table: tab-separated after the word ROW, read by scripts/bench.
void printRow(const std::string& figure, const std::string& value, const std::string& reference,
    const std::string& ratio, const std::string& goal, bool pass);
std::string fixed(double v, int decimals);

// The value of --name in argv, if given.
std::optional<std::string> option(int argc, char** argv, const std::string& name);

} // namespace vt58::bench
