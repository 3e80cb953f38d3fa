#include "AppendFile.h"
#include "Common.h"
#include "MqttPublisher.h"
#include "Records.h"
#include "Values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vt58::ctl {

using device::FieldId;

int runWatch(const Options& o, Context& c)
{
    std::unique_ptr<MqttPublisher> mqtt;
    if (o.mqtt.enabled()) {
        MqttConfig config;
        if (auto error = resolveMqtt(o.mqtt, *o.port, config))
            return fail(c, exitcode::Usage, *error);
        mqtt = std::make_unique<MqttPublisher>(std::move(config), c.err);
    }
    AppendFile log;
    if (!o.csv.empty())
        if (auto error
            = log.open(o.csv, "time,ch1.raw,ch1.temp,ch2.raw,ch2.temp,module.raw,module.temp,status,response_ms"))
            return fail(c, exitcode::FileError, *error + "; nothing was sent");
    Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    const Field* ch1 = &device::field(FieldId::ch1Temp);
    const Field* ch2 = &device::field(FieldId::ch2Temp);
    const Field* mod = &device::field(FieldId::moduleTemp);
    const std::vector<const Field*> fields = { ch1, ch2, mod };
    RecordWriter out(c.out, o.format, JsonShape::Lines,
        { "time", "ch1.temp", "ch2.temp", "module.temp", "status", "response_ms" }, [](const Record& r) {
            if (r[4].text != "ok")
                return r[0].text + "  " + r[4].text + "\n";
            return r[0].text + "  ch1 " + r[1].text + "  ch2 " + r[2].text + "  module " + r[3].text + "  " + r[5].text
                + " ms\n";
        });

    if (mqtt)
        if (auto f = mqtt->start({ s.portName(), s.describeLine(), { s.address() }, o.intervalS }))
            return fail(c, *f);

    const std::int32_t start = c.clock.GetTickCount();
    const double intervalMs = o.intervalS * 1000.0;
    long samples = 0;
    long answeredSamples = 0;
    std::int64_t slot = 0;
    for (;;) {
        const std::string time = c.now();
        Values values;
        int responseMs = 0;
        const std::optional<Failure> f = s.read(fields, values, &responseMs);
        if (f && f->exitCode == exitcode::PortFailed)
            return fail(c, *f);
        if (f && f->exitCode == exitcode::Interrupted)
            break;
        const std::string status = f ? f->brief : "ok";
        ++samples;
        if (!f)
            ++answeredSamples;
        auto shown = [&](const Field* fd) { return f ? std::string() : displayValue(*fd, values[fd]); };
        auto raw = [&](const Field* fd) {
            return f ? std::string() : std::to_string(device::toSigned16(values[fd] >> 8, values[fd] & 0xFF));
        };
        Record record { Cell::string("time", time) };
        for (const Field* fd : fields)
            record.push_back({ std::string(fd->name), shown(fd), f ? "null" : jsonValue(*fd, values[fd]) });
        record.push_back(Cell::string("status", status));
        record.push_back(Cell::number("response_ms", responseMs));
        out.write(record);
        c.out.flush();
        if (log.isOpen())
            if (auto error
                = log.append(csvCell(time) + "," + raw(ch1) + "," + shown(ch1) + "," + raw(ch2) + "," + shown(ch2) + ","
                    + raw(mod) + "," + shown(mod) + "," + csvCell(status) + "," + std::to_string(responseMs)))
                return fail(c, exitcode::FileError, *error + "; the log stops here");
        if (mqtt) {
            master::Sample sample;
            const auto wall = master::parseIsoTime(time).value_or(master::wallTimeNow());
            sample.timeMs = wall.ms;
            sample.utcOffsetMinutes = wall.utcOffsetMinutes;
            sample.port = s.portName();
            sample.address = s.address();
            if (f) {
                sample.status = f->brief;
                sample.error = f->message;
            } else {
                auto reading
                    = [&](const Field* fd) { return master::Reading::fromRaw(static_cast<std::int16_t>(values[fd])); };
                sample.ch1 = reading(ch1);
                sample.ch2 = reading(ch2);
                sample.module = reading(mod);
                sample.responseMs = responseMs;
            }
            if (auto failure = mqtt->publish(sample))
                return fail(c, *failure);
        }
        if (o.count > 0 && samples >= o.count)
            break;
        // Samples keep to the slots of the interval from the start; one that ran late is
        // followed by the next free slot rather than a burst that catches up.
        const std::int64_t elapsed
            = static_cast<std::uint32_t>(c.clock.GetTickCount()) - static_cast<std::uint32_t>(start);
        slot = std::max(slot + 1, static_cast<std::int64_t>(static_cast<double>(elapsed) / intervalMs) + 1);
        const auto due = static_cast<std::int64_t>(std::llround(static_cast<double>(slot) * intervalMs));
        if (due > elapsed && !c.pause(static_cast<int>(due - elapsed)))
            break;
        if (due <= elapsed && c.stop && c.stop->load())
            break;
    }
    if (mqtt)
        mqtt->stop();
    const auto& st = s.link().stats();
    char summary[160];
    std::snprintf(summary, sizeof summary, "%ld samples; frames sent %ld, answered %ld, lost %ld (%.1f %%)", samples,
        st.sent, st.answered, st.lost(),
        st.sent ? 100.0 * static_cast<double>(st.lost()) / static_cast<double>(st.sent) : 0.0);
    c.err << "vt58ctl: " << summary << "\n";
    if (answeredSamples == 0)
        return fail(c, exitcode::NoAnswer, "no sample answered: check the wiring, the address and the line settings");
    return exitcode::Done;
}

} // namespace vt58::ctl
