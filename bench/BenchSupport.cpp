/*
 * Puts clock readings and the simulator's text log on one time scale, reduces measurements to
 * order statistics and prints them as rows. LogClock's offset joins the two sources: it turns a
 * time of day from readSimFrames into a time comparable with monoMs.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace vt58::bench {

namespace {

double readMs(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

double monoMs()
{
    return readMs(CLOCK_MONOTONIC);
}

LogClock::LogClock()
{
    // Both clocks are read back to back, so one difference serves every later conversion, as long
    // as the local day and UTC offset stay the same.
    const double mono = monoMs();
    timespec real {};
    clock_gettime(CLOCK_REALTIME, &real);
    tm local {};
    localtime_r(&real.tv_sec, &local);
    const double tod = ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1e3 + double(real.tv_nsec) / 1e6;
    m_offset = tod - mono;
}

std::vector<SimFrame> readSimFrames(const std::string& logPath)
{
    std::vector<SimFrame> frames;
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line)) {
        int h = 0, m = 0, s = 0, ms = 0;
        char what[8] = {};
        if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d %7s", &h, &m, &s, &ms, what) != 5)
            continue;
        const std::string w = what;
        if (w != "RX" && w != "TX")
            continue;
        // Both tags are two characters long, so + 2 leaves just the bytes to count: "00:01:02.500
        // TX 01 03" gives 62500 ms, a reply, 2 bytes.
        std::istringstream rest(line.substr(line.find(w) + 2));
        std::string byte;
        int n = 0;
        while (rest >> byte)
            ++n;
        frames.push_back({ ((h * 60.0 + m) * 60.0 + s) * 1e3 + ms, w == "TX", n });
    }
    return frames;
}

double median(std::vector<double> v)
{
    return percentile(std::move(v), 50);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    // Ranks count from 1: the median of four values has rank 2, the lower middle one, with no
    // averaging. The clamp lifts p = 0 from rank 0 to the smallest value.
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

void printRow(const std::string& figure, const std::string& value, const std::string& reference,
    const std::string& ratio, const std::string& goal, bool pass)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), reference.c_str(), ratio.c_str(),
        goal.c_str(), pass ? "pass" : "FAIL");
    std::fflush(stdout);
}

std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::optional<std::string> option(int argc, char** argv, const std::string& name)
{
    // Stopping one short of the end means a name given last, without a value, counts as absent.
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == "--" + name)
            return std::string(argv[i + 1]);
    }
    return std::nullopt;
}

} // namespace vt58::bench
