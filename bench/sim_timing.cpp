// Figure 6, the simulator's timing as the tool's serial layer sees it: the turnaround from a
// request's last byte to the reply's first, against the --turnaround setting, and a paced
// reply's duration (first byte to the end of the last character) against its wire time.
// The terminal is the simulator's COM1 in the port map; the long reply reads 48 registers.
// With --rate-port N it measures instead how many request and reply round trips a server on
// COMN gives a client that sends each request as soon as the last reply is complete, for
// --seconds S, and prints "roundtrips PER_SECOND".
// Usage: vt58-bench-simtiming [--baud 9600] [--turnaround 5] [--count 20]
//        vt58-bench-simtiming --rate-port N [--seconds 5]

#include "BenchSupport.h"
#include "codec/Rtu.h"
#include "comm/Global.h"
#include "comm/PortMap.h"
#include "comm/TermiosSerial.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

using namespace vt58;

namespace {

int roundTrips(comm::TermiosSerial& sio, int port, double seconds)
{
    const codec::Request read = codec::readRequest(1, 0, 1);
    const codec::Bytes& request = read.frame;
    const std::size_t expected = read.replyLength();
    long trips = 0;
    const double start = bench::monoMs();
    double now = start;
    while (now - start < seconds * 1000) {
        if (sio.sio_write(port, request.data(), std::int32_t(request.size())) != std::int32_t(request.size()))
            return -1;
        std::size_t got = 0;
        std::uint8_t buf[256];
        while (got < expected && sio.waitForInput(port, 1000)) {
            const std::int32_t n = sio.sio_read(port, buf, sizeof buf);
            if (n > 0)
                got += std::size_t(n);
        }
        if (got < expected)
            return -1;
        ++trips;
        now = bench::monoMs();
    }
    return int(double(trips) * 1000 / (now - start));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int baud = std::stoi(bench::option(argc, argv, "baud").value_or("9600"));
    const double setting = std::stod(bench::option(argc, argv, "turnaround").value_or("5"));
    const int count = std::stoi(bench::option(argc, argv, "count").value_or("20"));
    QTemporaryDir lockDir;
    comm::TermiosSerial sio(comm::PortMap::fromEnvironment(), lockDir.path().toStdString());
    const auto ratePort = bench::option(argc, argv, "rate-port");
    const int port = ratePort ? std::stoi(*ratePort) : 1;
    if (sio.sio_open(port) != 0
        || sio.sio_ioctl(port, comm::BaudToCode(baud), comm::BIT_8 | comm::STOP_1 | comm::P_NONE) != 0) {
        std::fprintf(stderr, "simtiming: COM%d did not open\n", port);
        return 1;
    }
    sio.sio_SetWriteTimeouts(port, 1000);
    if (ratePort) {
        const int rate = roundTrips(sio, port, std::stod(bench::option(argc, argv, "seconds").value_or("5")));
        sio.sio_close(port);
        if (rate < 0) {
            std::fprintf(stderr, "simtiming: a reply did not come\n");
            return 1;
        }
        std::printf("roundtrips %d\n", rate);
        return 0;
    }
    const double charMs = 10.0 * 1000.0 / baud;

    std::vector<double> turnaroundError, durationError;
    double worstDuration = 0;
    int missing = 0;
    for (int i = 0; i < 2 * count; ++i) {
        const bool longReply = i % 2 == 1;
        const codec::Request read = codec::readRequest(1, 0, longReply ? 48 : 1);
        const codec::Bytes& request = read.frame;
        const std::size_t expected = read.replyLength();
        std::uint8_t buf[512];
        while (sio.sio_read(1, buf, sizeof buf) > 0) { }
        if (sio.sio_write(1, request.data(), std::int32_t(request.size())) != std::int32_t(request.size())) {
            std::fprintf(stderr, "simtiming: write failed\n");
            return 1;
        }
        const double sent = bench::monoMs();
        double first = 0, last = 0;
        std::size_t got = 0;
        while (got < expected && sio.waitForInput(1, 500)) {
            const std::int32_t n = sio.sio_read(1, buf, sizeof buf);
            if (n <= 0)
                continue;
            const double at = bench::monoMs();
            if (got == 0)
                first = at;
            got += std::size_t(n);
            last = at;
        }
        if (got < expected) {
            ++missing;
            continue;
        }
        turnaroundError.push_back(std::fabs(first - sent - setting));
        if (longReply) {
            const double wire = double(expected) * charMs;
            const double error = std::fabs(last - first + charMs - wire) / wire;
            durationError.push_back(error);
            worstDuration = std::max(worstDuration, last - first + charMs);
        }
        // Past the simulator's own end-of-reply time before the next request.
        usleep(20000);
    }
    sio.sio_close(1);
    if (turnaroundError.empty() || durationError.empty()) {
        std::fprintf(stderr, "simtiming: no reply (%d missing)\n", missing);
        return 1;
    }
    const double t95 = bench::percentile(turnaroundError, 95);
    const double d95 = bench::percentile(durationError, 95);
    const double wire = (5 + 96) * charMs;
    bench::printRow("6 Simulator turnaround at " + std::to_string(baud) + " bit/s, p95 error ("
            + std::to_string(turnaroundError.size()) + " replies)",
        bench::fixed(setting + bench::median(turnaroundError), 2) + " ms (median)",
        "setting " + bench::fixed(setting, 0) + " ms", bench::fixed(t95, 2) + " ms p95 error", "within 1 ms",
        t95 <= 1.0 && missing == 0);
    bench::printRow("6 Simulator paced reply of 101 bytes at " + std::to_string(baud) + " bit/s, p95 error",
        bench::fixed(worstDuration, 2) + " ms (longest)", "wire " + bench::fixed(wire, 2) + " ms",
        bench::fixed(100 * d95, 2) + " % p95 error", "within 2 %", d95 <= 0.02 && missing == 0);
    return 0;
}
