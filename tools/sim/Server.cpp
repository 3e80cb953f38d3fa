/*
 * Runs simulated modules behind a pseudo-terminal in a single poll loop that also takes text
 * commands. Bytes read from the terminal gather in m_rx, takeFrames() cuts them into requests,
 * process() decides which modules hear and answer, and schedule() queues the reply in m_out for
 * pumpOutput() to write at the pace of the line. No request is taken until the previous output has
 * left the wire, which m_wireEnd marks. m_hungUp means the terminal exists but no program has it
 * open; nothing is sent or received then. Commands change the same state between turns of the
 * loop, so nothing needs a lock.
 */
#include "Server.h"
#include "LogLine.h"

#include "codec/Module1.h"
#include "codec/Rtu.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace vt58::sim {

using codec::Bytes;
using namespace std::chrono_literals;

namespace {
// How often an unopened terminal is looked at: the short interval when no inotify watch could be
// set, the long one when a watch does the waking.
constexpr auto HangUpRecheck = 5ms;
constexpr auto WatchRecheck = 1s;
constexpr std::size_t MaxInputLine = 1024;

// Rounds to whole nanoseconds: 10 bits at 9600 bit/s are 0.00104166... s and become 1041667 ns.
std::chrono::nanoseconds seconds(double s)
{
    return std::chrono::nanoseconds(static_cast<long long>(std::llround(s * 1e9)));
}

std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}
} // namespace

// The seed is kept beside the generator so that start() can log it, whether it was given or drawn,
// and a run can be repeated with it.
Server::Server(SimConfig& config, std::FILE* out, std::FILE* log)
    : m_config(config)
    , m_stdout(out)
    , m_log(log)
    , m_seed(config.seed ? *config.seed : std::random_device {}())
    , m_random(m_seed)
    , m_pace(config.bank.line)
{
    for (const RegisterBank& bank : moduleBanks(config))
        m_modules.push_back({ bank, bank.line });
    // With no module on the line, the configured default line still gives a pace for injected
    // bytes.
    if (!m_modules.empty())
        m_pace = m_modules.front().active;
}

std::optional<std::string> Server::start()
{
    if (!m_pty.open())
        return m_pty.error();
    // A new terminal has no opener yet; checkOpened() clears this once a program opens it.
    m_hungUp = true;
    // The links are made before the path is printed, so a program that waits for that line finds
    // them in place.
    if (auto error = publish())
        return error;
    std::string first = m_pty.path();
    if (m_config.com)
        first += " COM" + std::to_string(m_config.com);
    std::fprintf(m_stdout, "%s\n", first.c_str());
    // Output to a pipe is buffered; without the flush a waiting parent process would not see the
    // path.
    std::fflush(m_stdout);
    log("serving on " + first + (m_config.link.empty() ? "" : " and " + m_config.link));
    for (const Module& m : m_modules)
        log("module " + describe(m.bank));
    log("seed " + std::to_string(m_seed));
    m_nextNoise = Clock::now() + 1s;
    return std::nullopt;
}

// Points the configured links at the current terminal. It is called again whenever the terminal is
// replaced, as the new one may have another path. A failed COM link returns at once, before the
// other link is tried.
std::optional<std::string> Server::publish()
{
    if (m_config.com) {
        if (auto error = m_comLink.create(PortLink::comPath(m_config.com), m_pty.path(), true))
            return error;
    }
    if (!m_config.link.empty()) {
        if (auto error = m_pathLink.create(m_config.link, m_pty.path(), false))
            return error;
    }
    return std::nullopt;
}

// Each turn does the work that is due, works out how long nothing will be, and sleeps until then
// or until a descriptor stirs. It returns when stopFd shows any event or ppoll fails for good, and
// then takes down the links and the terminal.
void Server::run(int stopFd, int inputFd)
{
    for (;;) {
        const Time now = Clock::now();
        service(now);
        int watch = m_pty.isOpen() && m_hungUp ? openWatch() : -1;
        // openWatch() may itself have found the terminal open and cleared m_hungUp; the line is
        // then polled instead of the watch.
        if (!m_hungUp)
            watch = -1;
        // ppoll skips an entry with a negative descriptor, so the four slots keep fixed meanings:
        // stop, commands, line, watch.
        pollfd fds[4]
            = { { stopFd, POLLIN, 0 }, { m_inputOpen ? inputFd : -1, POLLIN, 0 }, { -1, 0, 0 }, { watch, POLLIN, 0 } };
        const bool lineUp = m_pty.isOpen() && !m_hungUp;
        if (lineUp) {
            fds[2].fd = m_pty.fd();
            fds[2].events = short(POLLIN | (m_waitWritable ? POLLOUT : 0));
        }
        // To the nanosecond: a wait rounded up to the millisecond would pace each character late.
        std::optional<std::chrono::nanoseconds> timeout;
        // The clock is read again because service() took time since now; a deadline already past
        // gives a zero wait, not a negative one.
        if (auto deadline = nextDeadline(now))
            timeout = std::max<std::chrono::nanoseconds>(0ns, *deadline - Clock::now());
        if (m_pty.isOpen() && m_hungUp) {
            // The watch wakes the loop on an open; a slow recheck stays in case it misses one.
            const std::chrono::nanoseconds recheck = watch < 0 ? HangUpRecheck : WatchRecheck;
            timeout = timeout ? std::min(*timeout, recheck) : recheck;
        }
        timespec wait {};
        // No timeout means a wait without limit. Otherwise the count is split for timespec:
        // 1500000000 ns is 1 s and 500000000 ns.
        if (timeout) {
            wait.tv_sec = time_t(timeout->count() / 1000000000);
            wait.tv_nsec = long(timeout->count() % 1000000000);
        }
        const int n = ppoll(fds, 4, timeout ? &wait : nullptr, nullptr);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        if (fds[1].revents)
            readInput(inputFd);
        if (fds[3].revents)
            readWatch();
        if (lineUp && fds[2].revents) {
            // Room in the terminal's buffer lets the next service() go on with the piece that was
            // stopped halfway.
            if (fds[2].revents & POLLOUT)
                m_waitWritable = false;
            if (fds[2].revents & POLLIN)
                readLine();
            // The hang-up may be stale: a program that closed the port and opened it again at
            // once has its request waiting, which a hang-up now would throw away.
            if (m_pty.isOpen() && !m_hungUp && (fds[2].revents & (POLLHUP | POLLERR)) && terminalClosed())
                hangUp("the terminal was closed");
        }
        checkOpened();
    }
    log("stopping");
    if (m_watchFd >= 0)
        ::close(m_watchFd);
    m_comLink.remove();
    m_pathLink.remove();
    m_pty.close();
}

// Returns the descriptor to poll for an open of the terminal, or -1 if there is no watch. The
// inotify instance is made once and kept; the watch moves when the terminal's path has changed.
int Server::openWatch()
{
    if (m_watchFd < 0)
        m_watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd >= 0 && m_watched != m_pty.path()) {
        if (m_watch >= 0)
            inotify_rm_watch(m_watchFd, m_watch);
        m_watch = inotify_add_watch(m_watchFd, m_pty.path().c_str(), IN_OPEN);
        m_watched = m_pty.path();
        // An open before the watch was set raised no event: look once now.
        checkOpened();
    }
    return m_watch >= 0 ? m_watchFd : -1;
}

// Only drains the events. Whether the terminal is really open is left to the probe in
// checkOpened(), since an event can also come from a short open such as the one in
// leftExclusive().
void Server::readWatch()
{
    // Aligned because the records are read in place through inotify_event pointers.
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = ::read(m_watchFd, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            // The terminal went away (unplug): a new one, even at the same path, needs a new watch.
            if (e->wd == m_watch && (e->mask & IN_IGNORED)) {
                // Forgetting the path makes openWatch() add a watch next time. A watch that
                // openWatch() removed itself ends under its old number and does not match here.
                m_watch = -1;
                m_watched.clear();
            }
            // Records vary in length: the fixed part is followed by e->len bytes of name.
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

// A poll with no wait: the master side reports POLLHUP as long as no program holds the other side
// open.
bool Server::terminalClosed() const
{
    pollfd probe { m_pty.fd(), POLLIN, 0 };
    return poll(&probe, 1, 0) >= 0 && (probe.revents & POLLHUP);
}

void Server::checkOpened()
{
    if (!m_pty.isOpen() || !m_hungUp)
        return;
    if (!terminalClosed()) {
        m_hungUp = false;
        log("the terminal was opened");
    }
}

// Takes in all that is waiting and notes when the last bytes came, which is where the silence
// between frames is counted from. EIO on the master side means that the last program closed the
// terminal.
void Server::readLine()
{
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_pty.fd(), buf, sizeof buf);
        if (n > 0) {
            m_rx.insert(m_rx.end(), buf, buf + n);
            m_lastRx = Clock::now();
            continue;
        }
        if (n < 0 && errno == EIO)
            hangUp("the terminal was closed");
        break;
    }
    // More than 4096 bytes waiting is no request. They are dropped to bound the buffer, and the
    // flag makes takeFrames() throw away the rest of the burst too.
    if (m_rx.size() > 16 * MaxFrame) {
        m_rx.clear();
        m_discardUntilSilence = true;
    }
}

// Goes back to the state of a terminal nobody has open. It empties m_out, so a caller holding a
// reference to a queued piece must not touch it afterwards.
void Server::hangUp(const char* why)
{
    m_hungUp = true;
    // A closed port hears nothing: what was on the way is lost, not kept for the next opener.
    tcflush(m_pty.fd(), TCIOFLUSH);
    m_rx.clear();
    m_out.clear();
    m_waitWritable = false;
    m_discardUntilSilence = false;
    log(why);
    // Checked at the hang-up because this is when a program has just let go of the terminal,
    // perhaps without giving back its exclusive flag.
    if (leftExclusive())
        republish();
}

bool Server::leftExclusive() const
{
    // Only the last close of a terminal clears its exclusive flag, and the master side held here
    // keeps it from being the last: a holder killed before it gave the flag back leaves the port
    // busy for good. Another user's open fails on the flag; root's opens and sees it.
    const int fd = ::open(m_pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int excl = 0;
    const bool set = ::ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
    ::close(fd);
    return set;
}

// Replaces a terminal that can no longer be opened by a fresh one and moves the links to it. If
// none can be made, the state is that of an unplug, so the plug command can try again.
void Server::republish()
{
    const std::string old = m_pty.path();
    if (!m_pty.open()) {
        log("the terminal " + old + " was left exclusive, and no fresh one can be made: " + m_pty.error());
        m_comLink.remove();
        m_pathLink.remove();
        m_unplugged = true;
        return;
    }
    m_hungUp = true;
    std::string note = "the terminal " + old + " was left exclusive by a program that ended; now on " + m_pty.path();
    if (auto error = publish())
        note += " (" + *error + ")";
    log(note);
}

// Time of one character at m_pace, the line settings of the module that answered last or whose
// settings changed last.
double Server::charSeconds() const
{
    return bitsPerChar(m_pace) / rateOfCode(m_pace.baudCode);
}

// With 10 bits per character, 9600 bit/s gives 3.5 * 1.042 = 3.65 ms; at 38400 bit/s the 0.91 ms
// falls below the floor and 1.75 ms is used.
std::chrono::nanoseconds Server::silenceGap() const
{
    // 3.5 characters, and the fixed 1.75 ms that Modbus takes above 19200 bit/s.
    return std::max(seconds(3.5 * charSeconds()), std::chrono::nanoseconds(1750us));
}

// An empty queue is not enough: a paced character is written at the start of its time slot, so the
// last one is still on the wire until m_wireEnd.
bool Server::outputIdle(Time now) const
{
    return m_out.empty() && now >= m_wireEnd;
}

void Server::service(Time now)
{
    if (!m_pty.isOpen() || m_hungUp)
        return;
    pumpOutput(now);
    if (outputIdle(now)) {
        // New settings take effect only here, with the line idle: the reply to the write that
        // changed them goes out at the old pace, and the next request is judged by the new ones.
        applyLineSettings();
        takeFrames(now);
        // A reply due at once goes now, not after another turn of the loop.
        pumpOutput(now);
    }
    // Stray bytes come only between frames, never inside a reply, and then not again for 300 to
    // 1500 ms.
    if (m_config.noise && outputIdle(now) && now >= m_nextNoise) {
        std::uniform_int_distribution<int> count(1, 3);
        const Bytes noise = randomBytes(std::size_t(count(m_random)));
        logFrame("noise", noise);
        if (::write(m_pty.fd(), noise.data(), noise.size()) < 0 && errno == EIO)
            hangUp("the terminal was closed");
        std::uniform_int_distribution<int> gap(300, 1500);
        m_nextNoise = now + std::chrono::milliseconds(gap(m_random));
    }
}

// A write or a set command changes bank.line alone; active, which decides what a module hears,
// follows here.
void Server::applyLineSettings()
{
    for (Module& m : m_modules) {
        if (m.bank.line == m.active)
            continue;
        m.active = m.bank.line;
        m_pace = m.active;
        log("line now address " + std::to_string(m.active.address) + ", "
            + std::to_string(rateOfCode(m.active.baudCode)) + " bit/s, stop code " + std::to_string(m.active.stopCode)
            + ", parity code " + std::to_string(m.active.parityCode));
    }
}

// A request of known length is processed as soon as its bytes are in; anything else waits for the
// silence that ends a frame. The loop stops once a reply is queued, so later requests stay in m_rx
// until it has gone out.
void Server::takeFrames(Time now)
{
    while (!m_rx.empty() && outputIdle(now)) {
        const bool quiet = now - m_lastRx >= silenceGap();
        if (m_discardUntilSilence) {
            if (!quiet)
                return;
            m_discardUntilSilence = false;
            logFrame("discarded", m_rx);
            m_rx.clear();
            return;
        }
        const auto length = codec::requestLength(m_rx);
        if (length && m_rx.size() >= *length) {
            const Bytes frame(m_rx.begin(), m_rx.begin() + std::ptrdiff_t(*length));
            m_rx.erase(m_rx.begin(), m_rx.begin() + std::ptrdiff_t(*length));
            process(frame, now);
            continue;
        }
        // The length is unknown or bytes are missing, so more may still come. After the gap, what
        // is there is processed as one frame and fails the CRC check if it was cut short.
        if (!quiet)
            return;
        const Bytes frame = std::move(m_rx);
        // A vector that was moved from has no promised contents, so it is emptied explicitly.
        m_rx.clear();
        process(frame, now);
    }
}

// Narrows the modules down to those that hear the line's rate, then to those the station byte
// addresses. The faults set on purpose come after that, so they are spent only on requests that
// would have reached a module.
void Server::process(const Bytes& frame, Time now)
{
    logFrame("RX", frame);
    if (m_modules.empty()) {
        log("no answer: no module on the line");
        return;
    }
    // Like a UART, each module hears only at its own rate.
    const auto line = readLineParams(m_pty.fd());
    std::vector<Module*> hearing;
    for (Module& m : m_modules) {
        const int rate = rateOfCode(m.active.baudCode);
        if (line && line->outputRate == rate && line->inputRate == rate && line->dataBits == 8)
            hearing.push_back(&m);
    }
    if (hearing.empty()) {
        const int rate = rateOfCode(m_modules.front().active.baudCode);
        char text[160];
        if (line)
            std::snprintf(text, sizeof text,
                "not heard: the line runs at %d bit/s (input %d), %d data bits; the module at %d bit/s, 8 data bits",
                line->outputRate, line->inputRate, line->dataBits, rate);
        else
            std::snprintf(text, sizeof text, "not heard: the line's settings cannot be read");
        log(text);
        return;
    }
    if (!isFrame(frame)) {
        log("no answer: not a frame (length or CRC)");
        // The rest of this burst cannot be framed either; start again after the next gap.
        m_discardUntilSilence = !m_rx.empty();
        return;
    }
    std::vector<Module*> addressed;
    for (Module* m : hearing) {
        // Station 0 reaches every module that hears, so with several on the line their replies
        // collide in answer().
        if (frame[0] == 0 || frame[0] == m->active.address)
            addressed.push_back(m);
    }
    if (addressed.empty()) {
        log("no answer: for station " + std::to_string(frame[0]));
        return;
    }
    if (chance(m_config.dropPercent)) {
        log("no answer: dropped on purpose");
        return;
    }
    if (m_config.floodBytes) {
        const std::uint32_t n = m_config.floodBytes;
        // A flood is used once. A request dropped above does not reach this point and leaves it
        // waiting for the next.
        m_config.floodBytes = 0;
        log("answering with a flood of " + std::to_string(n) + " bytes");
        schedule(randomBytes(n), now);
        return;
    }
    // Done before the handlers run, so a read returns temperatures for this moment.
    updateTransients(now);
    auto reply = answer(frame, addressed);
    if (!reply)
        return;
    if (reply->size() >= 2 && chance(m_config.badCrcPercent)) {
        // An XOR with a value other than zero always changes the byte, so the CRC cannot match by
        // luck. The request has already been carried out by now.
        reply->back() ^= 0xA5;
        log("CRC of the next reply corrupted on purpose");
    }
    schedule(std::move(*reply), now);
    for (const Module* m : addressed) {
        if (!(m->bank.line == m->active)) {
            log("new line settings wait for the end of this reply");
            break;
        }
    }
}

// Lets each addressed module handle the frame on its own bank and merges the replies into what the
// wire would carry. It returns nothing if all of them stay silent.
std::optional<Bytes> Server::answer(const Bytes& frame, const std::vector<Module*>& addressed)
{
    std::optional<Bytes> wire;
    std::string who;
    for (Module* m : addressed) {
        const bool wasSettingsMode = m->bank.settingsMode;
        RequestHandler handler(m->bank, m_config.behaviour);
        const auto reply = handler.handle(frame);
        if (m->bank.settingsMode != wasSettingsMode)
            log(m->bank.settingsMode ? "settings mode entered" : "settings mode left");
        if (!reply)
            continue;
        m_pace = m->active;
        who += (who.empty() ? "" : ", ") + std::to_string(m->active.address);
        if (!wire) {
            wire = *reply;
            continue;
        }
        // Drivers that talk at once: a 0 bit of either wins, and the longer reply runs on alone.
        wire->resize(std::max(wire->size(), reply->size()), 0xFF);
        // For example, 0x2B and 0x1F sent together are received as 0x0B. The padding of 0xFF
        // leaves the tail of the longer reply as it is.
        for (std::size_t i = 0; i < reply->size(); ++i)
            (*wire)[i] &= (*reply)[i];
    }
    if (wire && who.find(',') != std::string::npos)
        log("collision: the modules at " + who + " answered at once");
    return wire;
}

// Queues the reply, whole or in two halves, and sets m_wireEnd to the moment its last character
// ends. Without pacing a character takes no time and each piece goes out at once.
void Server::schedule(Bytes reply, Time now)
{
    const auto ct = m_config.pacing ? seconds(charSeconds()) : std::chrono::nanoseconds(0);
    int delay = m_config.delayMs;
    // A listed delay is used up by one reply and replaces both the fixed delay and the random
    // spread; the turnaround time is added in either case.
    if (!m_config.delaySteps.empty()) {
        delay = m_config.delaySteps.front();
        m_config.delaySteps.pop_front();
    } else if (m_config.delaySpreadMs > 0) {
        delay += std::uniform_int_distribution<int>(0, m_config.delaySpreadMs)(m_random);
    }
    if (delay > 0)
        log("reply delayed " + std::to_string(delay) + " ms");
    const Time start = now + std::chrono::milliseconds(m_config.turnaroundMs + delay);
    if (m_config.splitMs > 0 && reply.size() >= 2) {
        // A 7-byte reply goes as 3 bytes and then 4, the second part starting splitMs after the
        // third character has ended.
        const std::size_t half = reply.size() / 2;
        Piece first { Bytes(reply.begin(), reply.begin() + std::ptrdiff_t(half)), 0, start };
        const Time second = start + ct * std::int64_t(half) + std::chrono::milliseconds(m_config.splitMs);
        m_out.push_back(std::move(first));
        m_out.push_back({ Bytes(reply.begin() + std::ptrdiff_t(half), reply.end()), 0, second });
    } else {
        m_out.push_back({ std::move(reply), 0, start });
    }
    const Piece& last = m_out.back();
    m_wireEnd = last.start + ct * std::int64_t(last.data.size());
}

void Server::pumpOutput(Time now)
{
    const auto ct = m_config.pacing ? seconds(charSeconds()) : std::chrono::nanoseconds(0);
    while (!m_out.empty() && !m_waitWritable) {
        Piece& p = m_out.front();
        if (now < p.start)
            return;
        std::size_t due = p.data.size();
        // The first character is due at the start itself, hence the 1: with 1 ms per character,
        // 2.5 ms after the start 3 bytes are due.
        if (ct.count() > 0)
            due = std::min<std::size_t>(due, std::size_t((now - p.start) / ct) + 1);
        // Logged before the first byte is written, so a piece sent over many turns appears once.
        if (p.sent == 0 && due > 0) {
            if (p.data.size() <= MaxFrame)
                logFrame("TX", p.data);
            else
                log("TX " + std::to_string(p.data.size()) + " bytes");
        }
        while (p.sent < due) {
            const ssize_t n = ::write(m_pty.fd(), p.data.data() + p.sent, due - p.sent);
            if (n > 0) {
                p.sent += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EIO) {
                hangUp("the terminal was closed");
                // hangUp() has emptied m_out and p refers to nothing now, so leave at once.
                return;
            }
            // The terminal's buffer is full: nobody reads; wait until it drains.
            m_waitWritable = true;
            return;
        }
        if (p.sent < p.data.size())
            return;
        m_out.pop_front();
    }
}

// The next moment at which service() has something to do, or nothing if only a descriptor can
// bring work.
std::optional<Server::Time> Server::nextDeadline(Time now) const
{
    if (!m_pty.isOpen() || m_hungUp)
        return std::nullopt;
    std::optional<Time> next;
    auto consider = [&](Time t) {
        if (!next || t < *next)
            next = t;
    };
    // While the terminal's buffer is full no time is set for output; POLLOUT wakes the loop
    // instead.
    if (!m_out.empty() && !m_waitWritable) {
        const Piece& p = m_out.front();
        const auto ct = m_config.pacing ? seconds(charSeconds()) : std::chrono::nanoseconds(0);
        // Matches the count in pumpOutput(): after 3 bytes sent, the fourth is due 3 character
        // times after the start.
        consider(p.sent == 0 ? p.start : p.start + ct * std::int64_t(p.sent));
    } else if (m_out.empty() && now < m_wireEnd) {
        // Wakes the loop when the wire falls idle, so that new line settings and waiting requests
        // are taken up.
        consider(m_wireEnd);
    }
    if (!m_rx.empty())
        consider(m_lastRx + silenceGap());
    if (m_config.noise)
        consider(m_nextNoise);
    return next;
}

void Server::readInput(int fd)
{
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
        // At the end of the input the simulator goes on serving without commands. A last line with
        // no newline is not carried out.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            m_inputOpen = false;
        return;
    }
    // One read may hold several commands or part of one; a part stays in m_inputLine until its
    // newline comes.
    for (const char* at = buf; at < buf + n;) {
        const char* end = static_cast<const char*>(std::memchr(at, '\n', std::size_t(buf + n - at)));
        const char* stop = end ? end : buf + n;
        // A line beyond the bound is dropped as it comes, so no input can make it grow.
        if (!m_inputTooLong) {
            m_inputLine.append(at, std::size_t(stop - at));
            if (m_inputLine.size() > MaxInputLine) {
                m_inputTooLong = true;
                m_inputLine.clear();
            }
        }
        if (!end)
            break;
        at = end + 1;
        std::string answer;
        if (m_inputTooLong)
            answer = "error: a command line longer than " + std::to_string(MaxInputLine) + " bytes, ignored";
        else if (const std::string line = trim(m_inputLine); !line.empty())
            answer = command(line);
        m_inputLine.clear();
        m_inputTooLong = false;
        if (!answer.empty()) {
            std::fprintf(m_stdout, "%s\n", answer.c_str());
            std::fflush(m_stdout);
        }
    }
}

// Carries out one trimmed command line and returns the answer to print, which begins with ok or
// error. Commands without arguments insist on an empty rest, so "show x" counts as unknown.
std::string Server::command(const std::string& line)
{
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space + 1));
    if (verb == "set")
        return setCommand(rest);
    if (verb == "add")
        return addCommand(rest);
    if (verb == "remove")
        return removeCommand(rest);
    if (verb == "flood") {
        if (auto error = applySetting(m_config, "flood", rest))
            return "error: " + *error;
        return "ok flood " + rest;
    }
    if (verb == "show" && rest.empty())
        return "ok " + describeModules();
    if (verb == "inject") {
        const auto bytes = codec::GetByteArrForHexString(rest, " ");
        if (!bytes)
            return "error: inject needs bytes in hex, e.g. inject 01 03 02 00 05 78 47";
        // A program may have opened the terminal since the loop last looked; without this the
        // command could be refused wrongly.
        checkOpened();
        if (!m_pty.isOpen() || m_hungUp)
            return "error: nothing injected, no program has the terminal open";
        m_out.push_back({ *bytes, 0, Clock::now() });
        const auto ct = m_config.pacing ? seconds(charSeconds()) : std::chrono::nanoseconds(0);
        // Requests are held back while these bytes are on the wire; the maximum keeps a later end
        // already set by a reply.
        m_wireEnd = std::max(m_wireEnd, Clock::now() + ct * std::int64_t(bytes->size()));
        return "ok inject " + codec::GetHEXString(*bytes);
    }
    if (verb == "unplug" && rest.empty()) {
        if (m_unplugged)
            return "error: already unplugged";
        m_out.clear();
        m_rx.clear();
        m_waitWritable = false;
        m_discardUntilSilence = false;
        // With the terminal closed there is no opener to wait for. The modules and their registers
        // are left as they are and answer again after plug.
        m_hungUp = false;
        m_pty.close();
        m_comLink.remove();
        m_pathLink.remove();
        m_unplugged = true;
        log("unplugged");
        return "ok unplugged";
    }
    if (verb == "plug" && rest.empty()) {
        if (!m_unplugged)
            return "error: already plugged";
        if (!m_pty.open())
            return "error: " + m_pty.error();
        m_unplugged = false;
        m_hungUp = true;
        std::string answer = "ok plugged " + m_pty.path();
        if (m_config.com)
            answer += " COM" + std::to_string(m_config.com);
        // A link that fails does not undo the plug: the terminal works under its own path, and the
        // error is added to the answer.
        if (auto error = publish())
            answer += " (" + *error + ")";
        log(answer.substr(3));
        return answer;
    }
    if (verb == "help" && rest.empty())
        return "ok commands: set NAME VALUE, show, add ADDRESS:ID, remove ADDRESS, inject HEX, flood BYTES, unplug, "
               "plug, help (see --help)";
    return "error: unknown command '" + line + "' (try help)";
}

// What is left of a temperature step, fading in a straight line to 0 over settleMs. From 200 to
// 300 tenths the step is -100; a quarter of the way through -75 remains and the channel stands at
// 225.
double Server::settling(int ch, Time now) const
{
    const Settling& s = m_settling[ch];
    if (m_config.settleMs <= 0 || s.fromTenths == 0)
        return 0;
    const double left = 1 - std::chrono::duration<double, std::milli>(now - s.start).count() / m_config.settleMs;
    return s.fromTenths * std::max(0.0, left);
}

void Server::updateTransients(Time now)
{
    for (int ch = 0; ch < 2; ++ch) {
        for (Module& m : m_modules) {
            double noise = 0;
            // noiseTemp is in degrees and the registers are in tenths: 0.5 gives -5 to +5. Each
            // module draws its own noise, while the settling is common to all.
            if (m_config.noiseTemp > 0)
                noise = std::uniform_real_distribution<double>(-10 * m_config.noiseTemp, 10 * m_config.noiseTemp)(
                    m_random);
            m.bank.transient[ch] = settling(ch, now) + noise;
        }
    }
}

std::string Server::setCommand(const std::string& rest)
{
    const auto gap = rest.find(' ');
    if (gap == std::string::npos)
        return "error: set needs a name and a value, e.g. set ch1 -12.5";
    const std::string name = rest.substr(0, gap);
    const std::string value = trim(rest.substr(gap + 1));
    if (isModuleSetting(name)) {
        // Two modules at one address would answer together each time, so these names are allowed
        // only with at most one module.
        if ((name == "address" || name == "id") && m_modules.size() > 1)
            return "error: " + name + " would be the same for every module on the line: use remove and add";
        const bool channel = name == "ch1" || name == "ch2";
        const int ch = name == "ch2" ? 1 : 0;
        // Kept because the setting below overwrites it, and the size of the step needs the old
        // value.
        const std::int16_t before = m_config.bank.channel[ch];
        // The defaults first: they check the value, and a module added later starts with it.
        if (auto error = applyModuleSetting(m_config.bank, name, value))
            return "error: " + *error;
        // A sensor takes its time to follow a new temperature, from wherever it was on the way.
        if (channel) {
            const std::int16_t after = m_config.bank.channel[ch];
            // OpenCircuit is a marker, not a temperature, so a sensor that breaks or is mended
            // changes at once.
            const bool open = before == RegisterBank::OpenCircuit || after == RegisterBank::OpenCircuit;
            const Time now = Clock::now();
            // The old step is read before it is replaced, so the reading does not jump: at 225 on
            // the way to 300, a new target of 400 starts from 300 - 75 - 400 = -175, which is
            // again 225.
            m_settling[ch] = { open ? 0.0 : before + settling(ch, now) - after, now };
        }
        for (Module& m : m_modules)
            applyModuleSetting(m.bank, name, value);
    } else if (auto error = applySetting(m_config, name, value)) {
        return "error: " + *error;
    }
    log("set " + name + " " + value);
    return "ok set " + name + " " + value;
}

std::string Server::addCommand(const std::string& rest)
{
    const auto station = parseStation(rest);
    if (!station)
        return "error: add needs ADDRESS:ID, e.g. add 2:4242 (address 1 to 247, ID 0 to 65535)";
    for (const Module& m : m_modules) {
        if (m.bank.line.address == station->address)
            return "error: a module already answers at address " + std::to_string(station->address);
    }
    const RegisterBank bank = bankOf(m_config, *station);
    m_modules.push_back({ bank, bank.line });
    log("module put on the line: " + describe(bank));
    return "ok add " + rest;
}

std::string Server::removeCommand(const std::string& rest)
{
    // Compared as text, so "02" does not find the module at address 2.
    const auto at = std::find_if(m_modules.begin(), m_modules.end(),
        [&](const Module& m) { return std::to_string(m.bank.line.address) == rest; });
    if (at == m_modules.end())
        return "error: no module answers at address '" + rest + "' (see show)";
    m_modules.erase(at);
    log("module at address " + rest + " taken off the line");
    return "ok remove " + rest;
}

std::string Server::describeModules() const
{
    if (m_modules.empty())
        return "no module on the line";
    std::string out;
    for (const Module& m : m_modules)
        out += (out.empty() ? "" : " | ") + describe(m.bank);
    return out;
}

// At 0 no number is drawn, so a fault that is switched off does not shift the random sequence of
// the others. Draws stay below 100, so 100 percent always hits.
bool Server::chance(double percent)
{
    if (percent <= 0)
        return false;
    return std::uniform_real_distribution<double>(0, 100)(m_random) < percent;
}

Bytes Server::randomBytes(std::size_t n)
{
    Bytes out(n);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : out)
        b = std::uint8_t(byte(m_random));
    return out;
}

// Quiet silences the log only; the path and the command answers are written to m_stdout directly.
void Server::log(const std::string& text)
{
    if (m_config.quiet)
        return;
    logLine(m_log, text);
}

void Server::logFrame(const char* what, const Bytes& frame)
{
    log(std::string(what) + " " + codec::GetHEXString(frame));
}

} // namespace vt58::sim
