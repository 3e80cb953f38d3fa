// One exchange through a network line against the same exchange on a local terminal: the
// master's exchange of a one-register read (the request, the simulator's turnaround, its
// reply paced at the line's rate) on --local COMn, a simulator's terminal, and on --remote
// COMn, whose map entry is the URL of a serial server in front of a second simulator's
// terminal, taken in turn so that the machine's load falls on both alike. Prints the
// medians and their difference as one row.
// Usage: vt58-bench-netexchange --local N --remote N [--baud 9600] [--count 200] [--label TEXT]

#include "BenchSupport.h"
#include "codec/Rtu.h"
#include "comm/NetworkSerial.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtClock.h"
#include "master/Link.h"

#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <optional>
#include <vector>

using namespace vt58;

namespace {

// The module's ID register: a read every module answers with one register.
constexpr std::uint16_t IdRegister = 0x21;

} // namespace

int main(int argc, char** argv)
{
    const auto localOption = bench::option(argc, argv, "local");
    const auto remoteOption = bench::option(argc, argv, "remote");
    if (!localOption || !remoteOption) {
        std::fprintf(stderr, "netexchange: --local N and --remote N are needed\n");
        return 2;
    }
    const int localPort = std::stoi(*localOption);
    const int remotePort = std::stoi(*remoteOption);
    const int count = std::stoi(bench::option(argc, argv, "count").value_or("200"));
    const std::string label = bench::option(argc, argv, "label").value_or("a network line");
    // A row that shows what a server's own settings cost has no goal of the network line's.
    const std::optional<std::string> information = bench::option(argc, argv, "information");
    master::PortSettings line;
    line.bitsPerSecond = std::stoi(bench::option(argc, argv, "baud").value_or("9600"));

    QTemporaryDir lockDir;
    comm::TermiosSerial local(comm::PortMap::fromEnvironment(), lockDir.path().toStdString());
    comm::NetworkSerial sio(local, local.portMap());
    host::qt::QtClock clock;
    master::Link direct(sio, clock);
    master::Link remote(sio, clock);
    if (direct.open(localPort, line) != 0) {
        std::fprintf(stderr, "netexchange: COM%d did not open\n", localPort);
        return 1;
    }
    if (remote.open(remotePort, line) != 0) {
        std::fprintf(stderr, "netexchange: COM%d did not connect: %s\n", remotePort,
            comm::NetworkSerial::describe(sio.connectFailure(remotePort)).c_str());
        return 1;
    }

    const codec::Request request = codec::readRequest(1, IdRegister, 1);
    std::vector<double> directMs, remoteMs;
    int unanswered = 0;
    const auto timed = [&](master::Link& link, std::vector<double>& into) {
        const double start = bench::monoMs();
        const master::Link::Result res = link.exchange(request);
        const double end = bench::monoMs();
        if (res.status == master::Link::Status::Answered)
            into.push_back(end - start);
        else
            ++unanswered;
    };
    for (int i = 0; i < count; ++i) {
        timed(direct, directMs);
        timed(remote, remoteMs);
    }
    direct.close();
    remote.close();
    if (directMs.empty() || remoteMs.empty()) {
        std::fprintf(stderr, "netexchange: no answer (%d unanswered)\n", unanswered);
        return 1;
    }
    const double d = bench::median(directMs);
    const double r = bench::median(remoteMs);
    bench::printRow("11 Network line: one exchange through " + label + ", against the terminal directly ("
            + std::to_string(line.bitsPerSecond) + " bit/s, median of " + std::to_string(remoteMs.size()) + ")",
        bench::fixed(r, 2) + " ms (+" + bench::fixed(r - d, 2) + " ms; p95 "
            + bench::fixed(bench::percentile(remoteMs, 95), 2) + ")",
        "terminal " + bench::fixed(d, 2) + " ms (p95 " + bench::fixed(bench::percentile(directMs, 95), 2) + ")",
        bench::fixed(r / d, 3), information ? "(information: " + *information + ")" : std::string("within 2 ms"),
        (information || r - d <= 2.0) && unanswered == 0);
    return 0;
}
