/*
 * Looks for modules in two ways: runSweep probes each usable port at each rate, and runAddressScan
 * asks each given address on one line for its ID. Both write a record per finding as they go and
 * erase the progress line first, so that the two do not mix on a terminal. The status of each
 * exchange decides what is recorded. A stop request leaves the loops but still prints the summary,
 * and the exit code is chosen after that.
 */
#include "Common.h"
#include "Progress.h"
#include "Records.h"
#include "Values.h"

#include "comm/Global.h"
#include "comm/NetworkSerial.h"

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
// The rate a module leaves the factory with.
constexpr int FactoryRate = 9600;

} // namespace

std::vector<int> sweepRates()
{
    // The module's factory settings first (9600 bit/s), so that a fresh module is found at once.
    std::vector<int> rates { FactoryRate };
    // The other rates follow in the order of the module's codes. Codes without a rate and rates
    // that BaudToCode refuses are left out. The list is never empty, which the calls of
    // rates.front() in runSweep rely on.
    for (std::uint16_t code = 0; code < device::field(FieldId::baud).codes.size(); ++code)
        if (const auto rate = baudOfCode(code); rate && *rate != FactoryRate && comm::BaudToCode(*rate) >= 0)
            rates.push_back(*rate);
    return rates;
}

int runSweep(const Options& o, Context& c)
{
    const std::vector<int> rates = sweepRates();
    std::vector<int> ports;
    for (int port = 1; port <= LastScanPort; ++port) {
        // With a port map, only ports that have a device are kept, and the console is left alone
        // so that no probe bytes reach it. The device name taken from the map further down relies
        // on this check. Without a map all 16 ports are tried.
        if (c.map) {
            const auto path = c.map->devicePath(port);
            if (!path || c.map->isConsole(*path))
                continue;
        }
        ports.push_back(port);
    }
    master::Link link(c.sio, c.clock);
    link.setStopFlag(c.stop);
    link.setTrace(c.trace);
    RecordWriter out(c.out, o.format, JsonShape::Lines, { "port", "device", "baud", "address" }, [](const Record& r) {
        const std::string& address = r[3].text;
        const std::string& device = r[1].text;
        // A raw network line runs at its server's rate, which is not ours to know.
        return r[0].text + "  " + (r[2].text.empty() ? std::string("server") : r[2].text + " bit/s") + "  "
            + (address.empty() ? "answers with a bad CRC (several modules?)" : "address " + address)
            + (device.empty() ? "" : "  " + device) + "\n";
    });
    Progress progress(c.err, c.progress, c.clock, static_cast<long>(ports.size() * rates.size()));
    long found = 0;
    long steps = 0;
    // rate 0: the server's own.
    const auto report = [&](const std::string& name, const std::string& device, int rate, std::optional<int> address) {
        progress.erase();
        out.write({ Cell::string("port", name), Cell::string("device", device),
            Cell::number("baud", rate ? std::optional<long long>(rate) : std::nullopt),
            Cell::number("address", address) });
        // Sent out at once, before the next progress line is drawn on the other stream.
        c.out.flush();
        ++found;
    };
    std::vector<std::string> opened;
    const int retries = o.retriesOr(0);
    bool stopped = false;
    // Null when the serial layer is not the network one; no port then has a URL and none counts as
    // raw.
    const auto* network = dynamic_cast<const comm::NetworkSerial*>(&c.sio);
    for (int port : ports) {
        const auto url = network ? network->urlOf(port) : std::nullopt;
        // A line whose server keeps its own settings is tried once: every rate would be the same.
        const bool raw = url && !url->carriesLineSettings();
        const std::string device = url ? url->text() : c.map ? *c.map->devicePath(port) : std::string();
        const std::string name = "COM" + std::to_string(port);
        // Only the rate is swept; the other line settings stay as the command line gave them.
        master::PortSettings line = o.line;
        line.bitsPerSecond = rates.front();
        if (link.open(port, line) != 0) {
            // A port that does not open counts as all its steps done, so that the count still runs
            // towards the total.
            steps += static_cast<long>(rates.size());
            continue;
        }
        opened.push_back(name);
        // A raw line takes one turn of the loop below, so the others are counted here: with 8
        // rates, 7 here and 1 there.
        if (raw)
            steps += static_cast<long>(rates.size()) - 1;
        for (int rate : rates) {
            if (raw && rate != rates.front())
                break;
            progress.show(name + " at " + std::to_string(rate) + " bit/s", steps++, found);
            line.bitsPerSecond = rate;
            // The rate is changed on the open port. One that the port refuses is skipped and the
            // next is tried.
            if (link.setLine(line) != 0)
                continue;
            const master::Link::Result r = link.transact(master::probeRequest(), o.timeoutMs, retries);
            const int shown = raw ? 0 : rate;
            // A stop request ends the whole sweep, while a lost port ends only its own rates and
            // the next port is still tried.
            if (r.status == master::Link::Status::Interrupted) {
                stopped = true;
                break;
            }
            if (r.status == master::Link::Status::PortLost)
                break;
            // The address is the second register of the reply, or its first byte when fewer than
            // two registers came. An exception reply also proves a module at this rate, and its
            // first byte gives the address. No finding ends the loop, so modules set to other
            // rates on the same line are found too.
            if (r.status == master::Link::Status::Answered) {
                const auto regs = codec::registersOf(r.reply);
                report(name, device, shown, regs.size() > 1 ? regs[1] : r.reply[0]);
            } else if (r.status == master::Link::Status::Exception) {
                report(name, device, shown, r.reply[0]);
            } else if (r.status == master::Link::Status::BadCrc) {
                // Several modules on the line answer the probe at once.
                report(name, device, shown, std::nullopt);
            }
        }
        link.close();
        if (stopped)
            break;
    }
    progress.erase();
    out.finish();
    c.info << "vt58ctl: " << found << (found == 1 ? " module" : " modules") << " found on " << opened.size() << " of "
           << ports.size() << " ports" << (stopped ? ", stopped as asked" : "") << "\n";
    // A stop outranks the findings. A reply with a bad CRC has raised found as well, so it does
    // not end as no answer.
    if (stopped)
        return master::exitcode::Interrupted;
    if (opened.empty())
        return fail(c, master::exitcode::PortFailed,
            "no port of COM1 to COM16 opens: plug the adapter in, or run vt58ctl doctor to see why");
    if (found == 0)
        return fail(c, master::exitcode::NoAnswer,
            "no module answered on " + joined(opened, ", ") + " at any rate: check the wiring and the module's power");
    return master::exitcode::Done;
}

int runAddressScan(const Options& o, Context& c)
{
    master::Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    struct Row {
        int address;
        std::string status;
        std::optional<std::uint16_t> id;
        std::string detail;
    };
    // The table leaves silent addresses out.
    RecordWriter out(c.out, o.format, JsonShape::Lines, { "address", "status", "id", "detail" }, [](const Record& r) {
        if (r[1].text == "silent")
            return std::string();
        // The padded columns take 27 characters while the values keep within their widths, which
        // fits the buffer. The detail has no such bound and is added outside it. trim drops the
        // padding when the detail is empty.
        char line[64];
        std::snprintf(line, sizeof line, "%-8s %-10s %-6s ", r[0].text.c_str(), r[1].text.c_str(), r[2].text.c_str());
        return trim(line + r[3].text) + "\n";
    });
    Progress progress(c.err, c.progress, c.clock, static_cast<long>(o.addresses.size()));
    // Only a reply that passed its CRC and matched the request counts as an answer.
    long answered = 0;
    long garbled = 0;
    long scanned = 0;
    const auto print = [&](const Row& row) {
        progress.erase();
        // An empty detail becomes null in JSON but stays an empty text in CSV and the table.
        Cell detail = Cell::string("detail", row.detail);
        if (row.detail.empty())
            detail.json = "null";
        out.write({ Cell::number("address", row.address), Cell::string("status", row.status),
            Cell::number("id", row.id), detail });
        c.out.flush();
        answered += row.status == "answered" || row.status == "exception";
        garbled += row.status == "noisy" || row.status == "bad-crc";
    };
    std::map<std::uint16_t, std::vector<int>> byId;
    std::vector<std::string> duplicates;
    const std::uint16_t idReg = device::field(FieldId::id).reg;
    const int retries = o.retriesOr(0);
    // Line noise shows as garbage at silent addresses and as bad CRCs that come and go; two
    // modules at one address garble every reply there and leave the others silent. So those
    // addresses are told apart, and printed, at the end.
    bool lineQuiet = true;
    std::vector<Row> collisions;
    bool stopped = false;
    for (int a : o.addresses) {
        progress.show("address " + std::to_string(a), scanned, answered);
        const codec::Request request = codec::readRequest(static_cast<std::uint8_t>(a), idReg, 1);
        master::Link::Result r;
        int attempts = 0, badCrcs = 0;
        for (;;) {
            // The link gets no retries of its own: this loop repeats the request, so that it can
            // count the attempts and the bad CRCs among them.
            r = s.link().transact(request, o.timeoutMs, 0);
            ++attempts;
            badCrcs += r.status == master::Link::Status::BadCrc;
            if (r.status == master::Link::Status::Silent && !r.received.empty())
                lineQuiet = false;
            const bool again = r.status == master::Link::Status::Silent || r.status == master::Link::Status::BadCrc;
            // A bad CRC is tried again whatever --retries says: once is no pattern.
            const int limit = 1 + std::max(retries, badCrcs ? BadCrcRetries : 0);
            // With no retries asked for, a silent address gets 1 attempt, but a bad CRC raises the
            // limit to 4. A valid reply, an exception or a line that never goes quiet ends the
            // attempts at once.
            if (!again || attempts >= limit || r.neverQuiet)
                break;
        }
        Row row { a, "silent", std::nullopt, {} };
        switch (r.status) {
        case master::Link::Status::Answered: {
            row.status = "answered";
            row.id = codec::registersOf(r.reply).at(0);
            // The addresses seen so far with this ID, in scan order.
            auto& same = byId[*row.id];
            if (!same.empty()) {
                std::vector<std::string> others;
                for (int other : same)
                    others.push_back(std::to_string(other));
                row.detail = "same ID as address " + joined(others, ", ");
                // The first repeat also lists the address that had the ID before, and later ones
                // add only themselves. If 3, 7 and 9 share an ID, 7 adds "3" and "7", and 9 adds
                // "9".
                if (same.size() == 1)
                    duplicates.push_back(std::to_string(same.front()));
                duplicates.push_back(std::to_string(a));
            } else if (badCrcs) {
                row.detail = "noisy: " + std::to_string(badCrcs) + " of " + std::to_string(attempts)
                    + " replies had a bad CRC";
            }
            same.push_back(a);
            break;
        }
        case master::Link::Status::Exception:
            row.status = "exception";
            row.detail = codec::exceptionName(r.exceptionCode);
            break;
        case master::Link::Status::BadCrc:
        case master::Link::Status::Silent:
            // Reached when the last attempt gave no valid reply. Bad CRCs on all 4 of 4 attempts
            // make the row bad-crc for now; 3 of 4 make it noisy. With none, the row keeps the
            // status silent it started with.
            if (r.neverQuiet) {
                lineQuiet = false;
                row.status = "noisy";
                row.detail = "noisy: the line never went quiet";
            } else if (badCrcs == attempts) {
                row.status = "bad-crc";
            } else if (badCrcs) {
                row.status = "noisy";
                row.detail = "noisy: " + std::to_string(badCrcs) + " of " + std::to_string(attempts)
                    + " replies had a bad CRC, the others none";
            }
            break;
        case master::Link::Status::PortLost:
            // Erased before the error is printed; left to the destructor, the line would still
            // stand on the terminal when the message comes.
            progress.erase();
            return fail(
                c, master::exitcode::PortFailed, s.portName() + " hung up: plug the adapter back in and scan again");
        case master::Link::Status::Interrupted:
            // The break leaves only the switch, so the flag carries the stop to the loop. The
            // interrupted address gets no row and is not counted as scanned.
            stopped = true;
            break;
        }
        if (stopped)
            break;
        ++scanned;
        if (row.status == "noisy")
            lineQuiet = false;
        // Held back because a later address may still show that the line is noisy.
        if (row.status == "bad-crc")
            collisions.push_back(row);
        else
            print(row);
    }
    // lineQuiet is final only now. If address 5 gave nothing but bad CRCs and address 9 later
    // proved noisy, 5 is reported as noisy too. Printing also adds these rows to garbled, so the
    // summary must come after this loop.
    for (Row& row : collisions) {
        row.status = lineQuiet ? "bad-crc" : "noisy";
        row.detail = lineQuiet ? "two modules on one address answer at once?"
                               : "noisy: every reply had a bad CRC, and the line is noisy elsewhere too";
        print(row);
    }
    progress.erase();
    out.finish();
    c.info << "vt58ctl: " << answered << " of " << scanned << " addresses answered on " << s.portName()
           << (garbled ? ", " + std::to_string(garbled) + " more with garbled replies only" : std::string())
           << (stopped ? ", stopped as asked" : "") << "\n";
    if (!duplicates.empty())
        c.info << "vt58ctl: addresses " << joined(duplicates, ", ")
               << " report one hardware ID: one module may answer under several addresses, or IDs repeat\n";
    if (stopped)
        return master::exitcode::Interrupted;
    // One valid answer is enough for success, whatever was garbled elsewhere. With none, garbled
    // replies get a message of their own, as they point to noise or a shared address and not to a
    // dead line.
    if (answered == 0 && garbled > 0)
        return fail(c, master::exitcode::NoAnswer,
            "no address gave a reply with a valid CRC at " + s.describeLine()
                + ": the garbled ones come from noise on the line or from two modules on one address (see the rows)");
    if (answered == 0)
        return fail(c, master::exitcode::NoAnswer,
            "no address answered at " + s.describeLine()
                + ": check the wiring and the line settings (vt58ctl scan without --port tries every rate)");
    return master::exitcode::Done;
}

} // namespace vt58::ctl
