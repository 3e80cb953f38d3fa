#include "Common.h"
#include "Records.h"
#include "Values.h"

#include "comm/Global.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vt58::ctl {

using device::FieldId;

namespace {
// The detection scan's ports, as the window's: COM1 to COM16.
constexpr int LastScanPort = 16;
// Further attempts at an address whose reply had a bad CRC, to tell two modules from noise.
constexpr int BadCrcRetries = 3;

struct Found {
    std::string port;
    std::string device;
    int baud;
    std::optional<int> address; // none when the answers collided
};

} // namespace

int runSweep(const Options& o, Context& c)
{
    std::vector<int> rates;
    for (std::uint16_t code = 0; code < device::field(FieldId::baud).codes.size(); ++code)
        if (const auto rate = baudOfCode(code); rate && comm::BaudToCode(*rate) >= 0)
            rates.push_back(*rate);
    Link link(c.sio, c.clock);
    link.setStopFlag(c.stop);
    std::vector<Found> found;
    std::vector<std::string> opened;
    const int retries = o.retriesOr(0);
    for (int port = 1; port <= LastScanPort; ++port) {
        std::string device;
        if (c.map) {
            const auto path = c.map->devicePath(port);
            if (!path || c.map->isConsole(*path))
                continue;
            device = *path;
        }
        const std::string name = "COM" + std::to_string(port);
        PortSettings line = o.line;
        line.bitsPerSecond = rates.front();
        if (link.open(port, line) != 0)
            continue;
        opened.push_back(name);
        for (int rate : rates) {
            line.bitsPerSecond = rate;
            if (link.setLine(line) != 0)
                continue;
            const Request probe = probeRequest();
            const Link::Result r = link.transact(probe, o.timeoutMs, retries);
            if (r.status == Link::Status::Interrupted)
                return fail(c, exitcode::Interrupted, "scan stopped as asked");
            if (r.status == Link::Status::PortLost)
                break;
            if (r.status == Link::Status::Answered) {
                const auto regs = registersOf(r.reply);
                found.push_back({ name, device, rate, regs.size() > 1 ? regs[1] : r.reply[0] });
            } else if (r.status == Link::Status::Exception) {
                found.push_back({ name, device, rate, r.reply[0] });
            } else if (r.status == Link::Status::BadCrc) {
                // Several modules on the line answer the probe at once.
                found.push_back({ name, device, rate, std::nullopt });
            }
        }
        link.close();
    }
    RecordWriter out(c.out, o.format, JsonShape::Array, { "port", "device", "baud", "address" }, [](const Record& r) {
        const std::string& address = r[3].text;
        const std::string& device = r[1].text;
        return r[0].text + "  " + r[2].text + " bit/s  "
            + (address.empty() ? "answers with a bad CRC (several modules?)" : "address " + address)
            + (device.empty() ? "" : "  " + device) + "\n";
    });
    for (const auto& f : found)
        out.write({ Cell::string("port", f.port), Cell::string("device", f.device), Cell::number("baud", f.baud),
            Cell::number("address", f.address) });
    out.finish();
    if (opened.empty())
        return fail(c, exitcode::PortFailed,
            "no port of COM1 to COM16 opens: plug the adapter in, or run vt58ctl doctor to see why");
    if (found.empty())
        return fail(c, exitcode::NoAnswer,
            "no module answered on " + joined(opened, ", ") + " at any rate: check the wiring and the module's power");
    return exitcode::Done;
}

int runAddressScan(const Options& o, Context& c)
{
    Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    struct Row {
        int address;
        std::string status;
        std::optional<std::uint16_t> id;
        std::string detail;
    };
    std::vector<Row> rows;
    std::map<std::uint16_t, std::vector<int>> byId;
    const std::uint16_t idReg = device::field(FieldId::id).reg;
    const int retries = o.retriesOr(0);
    // Line noise shows as garbage at silent addresses and as bad CRCs that come and go; two
    // modules at one address garble every reply there and leave the others silent.
    bool lineQuiet = true;
    std::vector<std::size_t> collisions;
    for (int a : o.addresses) {
        const Request request = readRequest(static_cast<std::uint8_t>(a), idReg, 1);
        Link::Result r;
        int attempts = 0, badCrcs = 0;
        for (;;) {
            r = s.link().transact(request, o.timeoutMs, 0);
            ++attempts;
            badCrcs += r.status == Link::Status::BadCrc;
            if (r.status == Link::Status::Silent && !r.received.empty())
                lineQuiet = false;
            const bool again = r.status == Link::Status::Silent || r.status == Link::Status::BadCrc;
            // A bad CRC is tried again whatever --retries says: once is no pattern.
            const int limit = 1 + std::max(retries, badCrcs ? BadCrcRetries : 0);
            if (!again || attempts >= limit || r.neverQuiet)
                break;
        }
        Row row { a, "silent", std::nullopt, {} };
        switch (r.status) {
        case Link::Status::Answered:
            row.status = "answered";
            row.id = registersOf(r.reply).at(0);
            byId[*row.id].push_back(a);
            if (badCrcs)
                row.detail = "noisy: " + std::to_string(badCrcs) + " of " + std::to_string(attempts)
                    + " replies had a bad CRC";
            break;
        case Link::Status::Exception:
            row.status = "exception";
            row.detail = exceptionName(r.exceptionCode);
            break;
        case Link::Status::BadCrc:
        case Link::Status::Silent:
            if (r.neverQuiet) {
                lineQuiet = false;
                row.status = "noisy";
                row.detail = "noisy: the line never went quiet";
            } else if (badCrcs == attempts) {
                collisions.push_back(rows.size());
            } else if (badCrcs) {
                row.status = "noisy";
                row.detail = "noisy: " + std::to_string(badCrcs) + " of " + std::to_string(attempts)
                    + " replies had a bad CRC, the others none";
            }
            break;
        case Link::Status::PortLost:
            return fail(c, exitcode::PortFailed, s.portName() + " hung up: plug the adapter back in and scan again");
        case Link::Status::Interrupted:
            return fail(c, exitcode::Interrupted, "scan stopped as asked");
        }
        if (row.status == "noisy")
            lineQuiet = false;
        rows.push_back(row);
    }
    for (std::size_t i : collisions) {
        rows[i].status = lineQuiet ? "bad-crc" : "noisy";
        rows[i].detail = lineQuiet ? "two modules on one address answer at once?"
                                   : "noisy: every reply had a bad CRC, and the line is noisy elsewhere too";
    }
    std::vector<std::string> duplicates;
    for (auto& row : rows) {
        if (!row.id || byId[*row.id].size() < 2)
            continue;
        std::vector<std::string> others;
        for (int other : byId[*row.id])
            if (other != row.address)
                others.push_back(std::to_string(other));
        row.detail = "same ID as address " + joined(others, ", ");
        duplicates.push_back(std::to_string(row.address));
    }
    // The table leaves silent addresses out.
    RecordWriter out(c.out, o.format, JsonShape::Array, { "address", "status", "id", "detail" }, [](const Record& r) {
        if (r[1].text == "silent")
            return std::string();
        char line[64];
        std::snprintf(line, sizeof line, "%-8s %-10s %-6s ", r[0].text.c_str(), r[1].text.c_str(), r[2].text.c_str());
        return trim(line + r[3].text) + "\n";
    });
    for (const auto& row : rows) {
        Cell detail = Cell::string("detail", row.detail);
        if (row.detail.empty())
            detail.json = "null";
        out.write({ Cell::number("address", row.address), Cell::string("status", row.status),
            Cell::number("id", row.id), detail });
    }
    out.finish();
    const long answered = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.status != "silent"; });
    c.err << "vt58ctl: " << answered << " of " << rows.size() << " addresses answered on " << s.portName() << "\n";
    if (!duplicates.empty())
        c.err << "vt58ctl: addresses " << joined(duplicates, ", ")
              << " report one hardware ID: one module may answer under several addresses, or IDs repeat\n";
    if (answered == 0)
        return fail(c, exitcode::NoAnswer,
            "no address answered at " + s.describeLine()
                + ": check the wiring and the line settings (vt58ctl scan without --port tries every rate)");
    return exitcode::Done;
}

} // namespace vt58::ctl
