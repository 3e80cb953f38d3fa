/*
 * Calibrates the channels of one module against a list of reference temperatures and reports each
 * point as it is finished. runCalibrate() readies the report and certificate, opens the session
 * and hands calibrate() a callback that prints and records a point. calibrate() reads the
 * settings, lays out all points in advance, prompts for each reference and has Calibrator fill the
 * points in place. The first reference may trim the offset; later ones only check it. The
 * Calibration also carries the failure that leads to the exit code. Temperatures are ints in
 * tenths of a degree.
 */
#include "Calibrate.h"

#include "AppendFile.h"
#include "Certificate.h"
#include "Records.h"
#include "Values.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace vt58::ctl {

using device::FieldId;

namespace {
// Back to the start of the line and clear it.
constexpr const char* ClearLine = "\r\033[K";
// Bounds how long enterPressed() waits before it looks at stopAsked() again.
constexpr int PromptPollMs = 200;

const master::Field& offsetField(int ch)
{
    return device::field(ch == 0 ? FieldId::ch1Offset : FieldId::ch2Offset);
}
const master::Field& tempField(int ch)
{
    return device::field(ch == 0 ? FieldId::ch1Temp : FieldId::ch2Temp);
}
const master::Field& typeField(int ch)
{
    return device::field(ch == 0 ? FieldId::ch1Type : FieldId::ch2Type);
}

std::string degrees(int tenths)
{
    return tenthsText(tenths) + " °C";
}

std::string signedTenths(int tenths)
{
    return (tenths > 0 ? "+" : "") + tenthsText(tenths);
}

std::string channelName(int ch)
{
    return "channel " + std::to_string(ch + 1);
}

// "120", "2.5": seconds as the options take them.
std::string secondsText(int ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

// A reading once it is stable: the mean of the readings in a row, to the tenth; or why not.
struct Reading {
    std::optional<int> tenths;
    std::optional<master::Failure> failure;
};

// Reads the channel until the newest stableCount readings lie within stableBandTenths of each
// other, then returns their mean. A failed read, an open sensor or the timeout returns a failure
// instead, so exactly one of the two members is set. Every way out erases the progress line first,
// so that later messages do not run into it.
Reading readStable(Context& c, master::Session& s, const Options& o, int ch, int referenceTenths)
{
    const CalibrateOptions& k = o.calibrate;
    const master::Field* field = &tempField(ch);
    const std::string what = channelName(ch) + " at " + degrees(referenceTenths);
    const auto start = static_cast<std::uint32_t>(c.clock.GetTickCount());
    std::deque<int> last;
    bool drawn = false;
    auto erase = [&] {
        if (drawn)
            c.err << ClearLine << std::flush;
        drawn = false;
    };
    for (;;) {
        master::Values v;
        if (auto f = s.read({ field }, v)) {
            erase();
            return { std::nullopt, f };
        }
        const std::uint16_t raw = v[field];
        if (isOpenSensor(*field, raw)) {
            erase();
            return { std::nullopt,
                master::Failure { master::exitcode::Mismatch,
                    channelName(ch) + " reads open: a broken or missing thermocouple; check the sensor and its wiring",
                    "open thermocouple" } };
        }
        last.push_back(signedOf(raw));
        // A sliding window: with stableCount 3 and a band of 2, the readings 990, 1001, 1002, 1002
        // end as 1001 to 1002, a spread of 1, and the mean 3005 / 3 rounds to 1002.
        if (last.size() > static_cast<std::size_t>(k.stableCount))
            last.pop_front();
        const auto [lo, hi] = std::minmax_element(last.begin(), last.end());
        const int spread = *hi - *lo;
        if (last.size() == static_cast<std::size_t>(k.stableCount) && spread <= k.stableBandTenths) {
            erase();
            long sum = 0;
            for (int t : last)
                sum += t;
            return { static_cast<int>(std::lround(static_cast<double>(sum) / k.stableCount)), std::nullopt };
        }
        // The unsigned subtraction stays right when the 32-bit tick count wraps: from 0xFFFFFFF0
        // to 0x10 is 32 ms. The limit is tested after stability, so a reading that completes a
        // steady run counts even when it comes late.
        const auto elapsed = static_cast<std::uint32_t>(c.clock.GetTickCount()) - start;
        if (elapsed >= static_cast<std::uint32_t>(k.settleTimeoutMs)) {
            erase();
            return { std::nullopt,
                master::Failure { master::exitcode::Mismatch,
                    channelName(ch) + " was not stable within " + secondsText(k.settleTimeoutMs)
                        + " s at the reference " + degrees(referenceTenths) + ": the last "
                        + std::to_string(last.size()) + " readings spread " + degrees(spread) + ", more than "
                        + degrees(k.stableBandTenths)
                        + "; check that the reference has settled and the wiring, or widen --stable",
                    "not stable" } };
        }
        if (c.progress) {
            c.err << ClearLine << "vt58ctl: " << what << ": reads " << tenthsText(last.back()) << ", the last "
                  << last.size() << " spread " << tenthsText(spread) << " (stable within "
                  << tenthsText(k.stableBandTenths) << "), " << elapsed / 1000 << " of "
                  << secondsText(k.settleTimeoutMs) << " s" << std::flush;
            drawn = true;
        }
    }
}

// Waits for the operator's Enter on standard input, a pipe as well as a terminal; false when the
// input ended or the user asked to stop.
bool enterPressed(Context& c)
{
    for (;;) {
        if (c.stopAsked())
            return false;
        pollfd p { c.inFd, POLLIN, 0 };
        const int n = ::poll(&p, 1, PromptPollMs);
        if (n < 0 && errno != EINTR)
            return false;
        if (n <= 0)
            continue;
        char ch = 0;
        // One byte at a time, so that whatever follows the newline in a pipe is left for the next
        // prompt. Characters before the newline are dropped, and input that ends without one
        // counts as no Enter.
        const ssize_t got = ::read(c.inFd, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (ch == '\n')
            return true;
    }
}

std::string channelsText(const std::vector<int>& channels)
{
    return channels.size() == 1 ? channelName(channels.front()) : "channels 1 and 2";
}

// Whether a failure ends the whole calibration rather than one channel's.
bool endsAll(const master::Failure& f)
{
    // A mismatch concerns one channel, so the other can go on; any other exit code ends the
    // measuring.
    return f.exitCode != master::exitcode::Mismatch;
}

// The map is keyed by the field's address, so f must be the very object the settings were read
// with, not a copy of it.
std::optional<int> valueOf(const master::Values& v, const master::Field& f)
{
    const auto it = v.find(&f);
    if (it == v.end())
        return std::nullopt;
    return signedOf(it->second);
}

PointResult pointAt(int ch, int referenceTenths)
{
    PointResult p;
    p.channel = ch;
    p.referenceTenths = referenceTenths;
    return p;
}

// Empty text stands for a figure that was not measured; pointRecord() turns it into a JSON null.
std::string cell(const std::optional<int>& tenths)
{
    return tenths ? tenthsText(*tenths) : std::string();
}

// One calibration as it goes: the offsets as they stand, and the channels whose trim failed,
// which are not checked further.
class Calibrator {
public:
    Calibrator(Context& c, master::Session& s, const Options& o, Calibration& cal)
        : m_c(c)
        , m_s(s)
        , m_o(o)
        , m_k(o.calibrate)
        , m_cal(cal)
    {
        // Both offsets must already be in the settings, so calibrate() builds this object only
        // after its read has succeeded.
        m_offset[0] = *valueOf(cal.settings, offsetField(0));
        m_offset[1] = *valueOf(cal.settings, offsetField(1));
    }

    // Measures and judges a point of the p-th reference; false when the failure ends the whole
    // calibration.
    bool measure(PointResult& r, std::size_t p)
    {
        const int ch = r.channel;
        const int ref = r.referenceTenths;
        // Only the first reference may change the offset; the later ones show how the channel
        // reads elsewhere with that same offset.
        const bool trimsHere = p == 0 && !m_k.checkOnly;
        r.offsetBefore = m_offset[ch];
        r.time = m_c.now();
        // A channel whose trim failed is skipped at the later references, yet the result is true
        // so that the other channel goes on. Its row still shows the offset set above.
        if (m_channelFailed[ch]) {
            r.reason = "not checked: " + *m_channelFailed[ch];
            return true;
        }
        auto failed = [&](const master::Failure& f) {
            r.reason = f.message;
            r.time = m_c.now();
            // The first failure is kept, except that one which ends everything replaces one that
            // concerns a channel only: leaveFrom() quotes it for the remaining points, and its
            // exit code must win.
            if (!m_cal.failure || (endsAll(f) && !endsAll(*m_cal.failure)))
                m_cal.failure = f;
            if (trimsHere)
                m_channelFailed[ch] = f.brief;
            return !endsAll(f);
        };
        const Reading found = readStable(m_c, m_s, m_o, ch, ref);
        if (found.failure)
            return failed(*found.failure);
        r.asFound = *found.tenths;
        r.asLeft = r.asFound;
        r.offsetAfter = m_offset[ch];
        if (trimsHere) {
            // The reading is taken to include the old offset already, so the correction is added
            // to it. With reference 1000, 1013 as found and an offset of 5, the correction is -13
            // and the new offset -8, which the mask below turns into the word 0xFFF8.
            const int correction = ref - *r.asFound;
            const int wanted = m_offset[ch] + correction;
            const master::Field& of = offsetField(ch);
            std::string why;
            if (!checkValue(of, tenthsText(wanted), why)) {
                // Nothing written: the module is left as found, and the row says how far off.
                r.error = *r.asFound - ref;
                return failed({ master::exitcode::Mismatch,
                    channelName(ch) + " reads " + degrees(*r.asFound) + " against the reference " + degrees(ref) + ", "
                        + degrees(std::abs(correction)) + " off: its offset would have to be " + tenthsText(wanted)
                        + " (" + why + "): a wrong sensor type or a broken wire, not a trim; nothing was written",
                    "error " + signedTenths(-correction) + " °C beyond the offset's range" });
            }
            // With no change to write, the reading as found also serves as the reading as left.
            if (wanted != m_offset[ch]) {
                WriteOutcome outcome;
                const std::vector<Assignment> as { { &of, static_cast<std::uint16_t>(wanted & 0xFFFF) } };
                // Blank until the write is verified and the channel read again: after a failure in
                // between, the row must not show the old figures as the present ones.
                r.asLeft.reset();
                r.offsetAfter.reset();
                if (auto f = writeAndVerify(m_c, m_s, as, m_o.settingsMode, outcome))
                    return failed(*f);
                if (!outcome.differences.empty())
                    return failed(mismatchFailure(outcome));
                // Changed only once the write is verified, so that later points start from the
                // offset the module holds.
                m_offset[ch] = wanted;
                r.offsetAfter = wanted;
                const Reading left = readStable(m_c, m_s, m_o, ch, ref);
                if (left.failure)
                    return failed(*left.failure);
                r.asLeft = *left.tenths;
            }
        }
        r.error = *r.asLeft - ref;
        // The limit itself passes: with a tolerance of 5, an error of -5 passes and one of 6
        // fails.
        r.pass = std::abs(*r.error) <= m_k.toleranceTenths;
        r.time = m_c.now();
        if (!r.pass) {
            r.reason = channelName(ch) + " is off by " + signedTenths(*r.error) + " °C at " + degrees(ref)
                + ", more than the tolerance of " + degrees(m_k.toleranceTenths);
            // Being out of tolerance does not bar the channel: it is still checked at the later
            // references, and an earlier failure keeps its place.
            if (!m_cal.failure)
                m_cal.failure = master::Failure { master::exitcode::Mismatch, r.reason, "out of tolerance" };
        }
        return true;
    }

private:
    Context& m_c;
    master::Session& m_s;
    const Options& m_o;
    const CalibrateOptions& m_k;
    Calibration& m_cal;
    // The offsets last known to be in the module, in tenths, indexed by channel from 0.
    int m_offset[2] = { 0, 0 };
    // The brief reason of a failed trim, by channel; empty while the channel may still be
    // measured.
    std::optional<std::string> m_channelFailed[2];
};

// The failure of a prompt that got no Enter.
master::Failure noEnter(const Context& c, int ref)
{
    if (c.stopAsked())
        return { master::exitcode::Interrupted, "stopped at the point at " + degrees(ref) + " as asked", "stopped" };
    // The exit code is that of a mismatch, yet the whole calibration ends: calibrate() returns on
    // a missing Enter without asking endsAll().
    return { master::exitcode::Mismatch,
        "standard input ended before Enter for the point at " + degrees(ref)
            + ": give --no-prompt for a calibrator that waits on its own",
        "no Enter" };
}

// Every point of the calibration, none measured.
Calibration unmeasured(const CalibrateOptions& k)
{
    Calibration cal;
    // Grouped by reference, then by channel; calibrate() relies on this order to find its points.
    // With two channels, the second reference starts at index 2.
    for (int ref : k.referencesTenths)
        for (int ch : k.channels)
            cal.points.push_back(pointAt(ch, ref));
    return cal;
}

// The points from the first on fail as not measured, for the reason of the calibration's failure.
void leaveFrom(Context& c, Calibration& cal, std::size_t first, const PointDone& done)
{
    // The failure must be set before the call, since its brief text is quoted here. The callback,
    // when given, runs for these points too, so they get records like the measured ones.
    for (std::size_t i = first; i < cal.points.size(); ++i) {
        cal.points[i].reason = "not measured: " + cal.failure->brief;
        cal.points[i].time = c.now();
        if (done)
            done(cal, cal.points[i]);
    }
}
} // namespace

Calibration calibrate(Context& c, master::Session& s, const Options& o, const PointDone& done)
{
    const CalibrateOptions& k = o.calibrate;
    Calibration cal = unmeasured(k);
    auto fields = allFields(true);
    fields.push_back(&device::field(FieldId::id));
    if (auto f = s.read(fields, cal.settings)) {
        // Emptied because runCalibrate() takes empty settings to mean that they could not be read,
        // and then writes no certificate.
        cal.settings.clear();
        cal.failure = f;
        leaveFrom(c, cal, 0, done);
        return cal;
    }
    Calibrator calibrator(c, s, o, cal);
    for (std::size_t p = 0; p < k.referencesTenths.size(); ++p) {
        const int ref = k.referencesTenths[p];
        const std::size_t first = p * k.channels.size();
        if (!k.noPrompt) {
            c.err << "vt58ctl: put " << channelsText(k.channels) << " at " << degrees(ref) << " (point " << p + 1
                  << " of " << k.referencesTenths.size() << "), then press Enter" << std::endl;
            if (!enterPressed(c)) {
                cal.failure = noEnter(c, ref);
                leaveFrom(c, cal, first, done);
                return cal;
            }
        }
        for (std::size_t i = 0; i < k.channels.size(); ++i) {
            const bool goesOn = calibrator.measure(cal.points[first + i], p);
            if (done)
                done(cal, cal.points[first + i]);
            if (!goesOn) {
                // The point that failed has its own reason and has already gone to the callback,
                // so the rest starts one after it.
                leaveFrom(c, cal, first + i + 1, done);
                return cal;
            }
        }
    }
    return cal;
}

namespace {
// pointRecord() fills its cells and its set of numeric indexes by position in this list, and
// tableLine() looks cells up by these names, so a column added or moved here must change there
// too.
const std::vector<std::string>& pointColumns()
{
    static const std::vector<std::string> columns { "time", "port", "address", "id", "channel", "type", "reference",
        "as_found", "offset_before", "offset_after", "as_left", "error", "tolerance", "verdict", "operator",
        "instrument", "reason" };
    return columns;
}

// The table's line of a point: what was measured, the verdict and why.
std::string tableLine(const Record& r)
{
    auto at = [&](const char* name) {
        for (const Cell& x : r)
            if (x.name == name)
                return x.text;
        return std::string();
    };
    std::string line = "ch" + at("channel") + "  reference " + at("reference");
    if (!at("as_found").empty())
        line += "  as found " + at("as_found");
    // The arrow needs a changed offset that is known. After a failed write offset_after is empty,
    // and the offset before is shown alone.
    if (at("offset_before") != at("offset_after") && !at("offset_after").empty())
        line += "  offset " + at("offset_before") + " -> " + at("offset_after");
    else if (!at("offset_before").empty())
        line += "  offset " + at("offset_before");
    if (!at("as_left").empty())
        line += "  as left " + at("as_left");
    if (!at("error").empty())
        line += "  error " + at("error");
    line += "  " + at("verdict");
    if (!at("reason").empty())
        line += ": " + at("reason");
    return line + "\n";
}

Record pointRecord(master::Session& s, const Options& o, const Calibration& cal, const PointResult& p)
{
    // Both lookups find nothing when the session did not open or the settings were not read; ID
    // and type are then left empty.
    const auto id = cal.settings.find(&device::field(FieldId::id));
    const auto type = cal.settings.find(&typeField(p.channel));
    const std::vector<std::string> cells { p.time, s.portName(), std::to_string(s.address()),
        id == cal.settings.end() ? std::string() : std::to_string(id->second), std::to_string(p.channel + 1),
        type == cal.settings.end() ? std::string() : displayValue(typeField(p.channel), type->second),
        tenthsText(p.referenceTenths), cell(p.asFound), cell(p.offsetBefore), cell(p.offsetAfter), cell(p.asLeft),
        cell(p.error), tenthsText(o.calibrate.toleranceTenths), p.pass ? "PASS" : "FAIL", o.calibrate.operatorName,
        o.calibrate.instrument, p.reason };
    // Address, ID, channel and the figures are numbers in JSON; one not measured is null.
    static const std::set<std::size_t> numbers { 2, 3, 4, 6, 7, 8, 9, 10, 11, 12 };
    Record record;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        record.push_back(Cell::string(pointColumns()[i], cells[i]));
        if (numbers.count(i))
            record.back().json = cells[i].empty() ? "null" : cells[i];
    }
    return record;
}
} // namespace

std::string calibrationHeader()
{
    return joined(pointColumns(), ",");
}

std::string calibrationRow(master::Session& s, const Options& o, const Calibration& cal, const PointResult& p)
{
    std::string row;
    for (const Cell& cellOf : pointRecord(s, o, cal, p))
        row += (row.empty() ? "" : ",") + csvCell(cellOf.text);
    return row;
}

// One line holds a whole calibration: the references, six columns for each of the two channels,
// then three more, 16 in all. lineCalibrationCells() must keep the same order.
std::string lineCalibrationColumns()
{
    std::string columns = "reference";
    for (const char* ch : { "ch1", "ch2" })
        for (const char* what : { "as_found", "offset_before", "offset_after", "as_left", "error", "verdict" })
            columns += std::string(",") + ch + "." + what;
    return columns + ",tolerance,operator,instrument";
}

// A channel's cell lists one entry per reference, parted by semicolons: a pass at the first and a
// fail at the second give "PASS;FAIL". A figure not measured adds an empty entry, so that
// positions still match the references.
std::string lineCalibrationCells(const Options& o, const Calibration& cal)
{
    std::vector<std::string> refs;
    for (int t : o.calibrate.referencesTenths)
        refs.push_back(tenthsText(t));
    std::string row = csvCell(joined(refs, ";"));
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<std::string> cols[6];
        bool any = false;
        for (const PointResult& p : cal.points) {
            if (p.channel != ch)
                continue;
            any = true;
            cols[0].push_back(cell(p.asFound));
            cols[1].push_back(cell(p.offsetBefore));
            cols[2].push_back(cell(p.offsetAfter));
            cols[3].push_back(cell(p.asLeft));
            cols[4].push_back(cell(p.error));
            cols[5].push_back(p.pass ? "PASS" : "FAIL");
        }
        // A channel that was not calibrated still gets its six cells, empty, which keeps the
        // columns in step.
        for (const auto& col : cols)
            row += "," + (any ? csvCell(joined(col, ";")) : std::string());
    }
    return row + "," + tenthsText(o.calibrate.toleranceTenths) + "," + csvCell(o.calibrate.operatorName) + ","
        + csvCell(o.calibrate.instrument);
}

// Both offsets go, whichever channels are calibrated, and the other assignments keep their order.
void dropOffsets(std::vector<Assignment>& as)
{
    std::erase_if(
        as, [](const Assignment& a) { return a.field->id == FieldId::ch1Offset || a.field->id == FieldId::ch2Offset; });
}

int runCalibrate(const Options& o, Context& c)
{
    // Everything that could keep the record from being written is checked before anything is sent.
    AppendFile report;
    if (!o.report.empty())
        if (auto error = report.open(o.report, calibrationHeader()))
            return fail(c, master::exitcode::FileError, "the report: " + *error + "; nothing was sent");
    std::string helper;
    if (auto error = checkCertificate(o.calibrate.certificate, helper))
        return fail(c, master::exitcode::FileError, "the certificate: " + *error + "; nothing was sent");

    master::Session s(c, o);
    RecordWriter out(c.out, o.format, JsonShape::Array, pointColumns(), tableLine);
    // The first report error stops further rows to that file, but not the measuring or the output;
    // it is told at the end.
    std::optional<std::string> reportError;
    // Each point is shown and recorded as soon as it is done.
    const PointDone record = [&](const Calibration& cal, const PointResult& p) {
        out.write(pointRecord(s, o, cal, p));
        c.out.flush();
        if (report.isOpen() && !reportError)
            reportError = report.append(calibrationRow(s, o, cal, p));
    };
    Calibration cal;
    if (auto f = s.open()) {
        cal = unmeasured(o.calibrate);
        cal.failure = f;
        leaveFrom(c, cal, 0, record);
    } else {
        cal = calibrate(c, s, o, record);
    }
    out.finish();
    c.out.flush();

    std::optional<std::string> certificateError;
    if (!o.calibrate.certificate.empty()) {
        if (cal.settings.empty())
            certificateError = "none was written: the module's settings could not be read";
        else
            certificateError = writeCertificate(c, s, o, helper, cal);
    }
    if (cal.failure)
        fail(c, *cal.failure);
    // The calibration's own failure is told above, but a report or certificate that could not be
    // written decides the exit code over it, the report first.
    if (reportError)
        return fail(c, master::exitcode::FileError, "the report: " + *reportError);
    if (certificateError)
        return fail(c, master::exitcode::FileError, "the certificate: " + *certificateError);
    // at() needs the ID to be present, which is why calibrate() adds that field to the ones it
    // reads.
    if (!cal.failure)
        c.info << "vt58ctl: module " << cal.settings.at(&device::field(FieldId::id)) << " PASS\n";
    return cal.failure ? cal.failure->exitCode : master::exitcode::Done;
}

} // namespace vt58::ctl
