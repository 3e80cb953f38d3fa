#include "AppendFile.h"
#include "Common.h"
#include "MqttPublisher.h"
#include "OutputFile.h"
#include "Serve.h"

#include "host/SmallFile.h"
#include "master/Watch.h"
#include "record/SampleCsv.h"
#include "record/SampleJson.h"

#include <cstdio>
#include <memory>

namespace vt58::ctl {

namespace {

// The first line of a log that already holds rows; nothing for a new or empty file (or one that
// cannot be read, which the append then reports).
std::optional<std::string> headerOf(const std::string& file)
{
    auto text = host::readSmallFile(file, 1024, false);
    if (!text || text->empty())
        return std::nullopt;
    *text = host::firstLineOf(*text);
    if (!text->empty() && text->back() == '\r')
        text->pop_back();
    return text;
}

std::string temperature(const record::Reading& r)
{
    if (r.open)
        return "open";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", r.temp);
    return buf;
}

// The table's line of a sample: the time first, so that a reader can take it apart at the blank.
std::string tableLine(const record::Sample& s, bool showAddress)
{
    std::string line = record::isoTime(s.timeMs, s.utcOffsetMinutes) + "  ";
    if (showAddress)
        line += "address " + std::to_string(s.address) + "  ";
    if (!s.answered())
        return line + s.status + "\n";
    return line + "ch1 " + temperature(s.ch1) + "  ch2 " + temperature(s.ch2) + "  module " + temperature(s.module)
        + "  " + std::to_string(s.responseMs.value_or(0)) + " ms\n";
}

} // namespace

int runWatch(const Options& o, Context& c)
{
    std::unique_ptr<MqttPublisher> mqtt;
    if (o.mqtt.enabled()) {
        MqttConfig config;
        if (auto error = resolveMqtt(o.mqtt, *o.port, config))
            return fail(c, master::exitcode::Usage, *error);
        mqtt = std::make_unique<MqttPublisher>(std::move(config), c.info);
    }
    const std::string header(record::csv::Header);
    AppendFile log;
    if (!o.csv.empty()) {
        // Rows of another layout under this header would be read wrong by every reader.
        if (const auto existing = headerOf(o.csv); existing && *existing != header)
            return fail(c, master::exitcode::Usage,
                o.csv + " holds another layout: its header is '" + *existing + "', a watch writes '" + header
                    + "': give a new file");
        if (auto error = log.open(o.csv, header))
            return fail(c, master::exitcode::FileError, *error + "; nothing was sent");
    }
    master::Watch::Plan plan;
    plan.addresses = o.addressList.empty() ? std::vector<int> { o.address } : o.addressList;
    plan.intervalMs = static_cast<int>(o.intervalS * 1000.0 + 0.5);
    plan.rounds = o.count;
    // With listeners, the waits between slots serve the clients; a slot is late by one of
    // their exchanges at the most.
    std::unique_ptr<Gateway> gateway;
    master::Link* servedLink = nullptr;
    master::Watch::Pause pause = c.pause;
    if (!o.listen.empty()) {
        gateway = std::make_unique<Gateway>(c.clock, c.info, gatewayConfig(o));
        gateway->setStop(c.stop, c.stopFd);
        pause = [&c, &gateway, &servedLink](int ms) {
            const std::int32_t start = c.clock.GetTickCount();
            for (;;) {
                const auto spent = static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(c.clock.GetTickCount()) - static_cast<std::uint32_t>(start));
                const Gateway::End end = gateway->serve(*servedLink, std::max(0, ms - spent));
                if (end == Gateway::End::Stopped)
                    return false;
                if (end == Gateway::End::TimeUp)
                    return true;
            }
        };
    }
    master::Watch watch(c, o, plan, pause, c.wallNow);
    servedLink = &watch.link();
    watch.onNewModule([&c](int address, std::uint32_t was, std::uint32_t now) {
        c.info << "vt58ctl: address " << address << " now answers with ID " << now << " (was " << was
               << "): another module, whose samples start a new series\n";
    });
    if (auto f = watch.open())
        return fail(c, *f);
    if (gateway) {
        if (auto error = gateway->start())
            return fail(c, master::exitcode::PortFailed, *error);
        for (const std::string& url : gateway->urls())
            c.info << "vt58ctl: serving on " << url << "\n";
    }
    if (mqtt)
        if (auto f = mqtt->start({ watch.portName(), watch.describeLine(), plan.addresses, o.intervalS }))
            return fail(c, *f);
    if (o.format == Format::Csv)
        c.out << header << "\n";

    const bool several = plan.addresses.size() > 1;
    // Every sample taken goes through here once: stdout, the log and the broker.
    const auto take = [&](const record::Sample& s) -> std::optional<master::Failure> {
        switch (o.format) {
        case Format::Table:
            c.out << tableLine(s, several);
            break;
        case Format::Json:
            c.out << record::json::row(s) << "\n";
            break;
        case Format::Csv:
            c.out << record::csv::row(s) << "\n";
            break;
        }
        c.out.flush();
        // The log and the broker still get the sample that standard output could not take.
        if (log.isOpen())
            if (auto error = log.append(record::csv::row(s)))
                return master::Failure { master::exitcode::FileError, *error + "; the log stops here", "file" };
        if (mqtt)
            if (auto f = mqtt->publish(s))
                return f;
        return outputFailure(c.out);
    };
    const auto failure = watch.run(take);
    // A watch that came to its end delivers what it took; one the user stopped does not wait.
    if (mqtt)
        mqtt->stop(!c.stopAsked());
    // Output that failed is said alone (a reader that went away wants nothing more, as yes
    // ends in a pipe into head).
    if (failure && failure->brief == "output")
        return fail(c, *failure);
    // The watch's own frames: the clients' are in the server's summary.
    master::Link::Stats st = watch.stats();
    if (gateway) {
        st.sent -= gateway->stats().frames.sent;
        st.answered -= gateway->stats().frames.answered;
    }
    char summary[160];
    std::snprintf(summary, sizeof summary, "%ld samples; frames sent %ld, answered %ld, lost %ld (%.1f %%)",
        watch.samples(), st.sent, st.answered, st.lost(),
        st.sent ? 100.0 * static_cast<double>(st.lost()) / static_cast<double>(st.sent) : 0.0);
    c.info << "vt58ctl: " << summary << "\n";
    if (gateway)
        c.info << "vt58ctl: " << gatewaySummary(*gateway) << "\n";
    if (failure)
        return fail(c, *failure);
    if (watch.answered() == 0)
        return fail(
            c, master::exitcode::NoAnswer, "no sample answered: check the wiring, the address and the line settings");
    return master::exitcode::Done;
}

} // namespace vt58::ctl
