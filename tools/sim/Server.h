#pragma once
// The module on the line: frames requests out of the terminal's bytes, answers them at the
// module's pace with the faults asked for, and takes commands from standard input.

#include "LineTermios.h"
#include "PortLink.h"
#include "PtyMaster.h"
#include "RequestHandler.h"
#include "SimConfig.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vt58::sim {

class Server {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    Server(SimConfig& config, std::FILE* out, std::FILE* log);

    // Opens the terminal, publishes it and prints its first line; an error message otherwise.
    std::optional<std::string> start();
    // Serves until stopFd becomes readable (the signal handlers write to it).
    void run(int stopFd, int inputFd);

    // One line of standard input; the one-line answer without its line end.
    std::string command(const std::string& line);

private:
    // One module on the line: its registers and the line settings it speaks now, which register
    // writes reach once the reply is out.
    struct Module {
        RegisterBank bank;
        ModuleLine active;
    };

    struct Piece {
        codec::Bytes data;
        std::size_t sent = 0;
        Time start;
    };

    std::optional<std::string> publish();
    void service(Time now);
    void takeFrames(Time now);
    void process(const codec::Bytes& frame, Time now);
    void schedule(codec::Bytes reply, Time now);
    // The replies of the modules that answered, as they overlap on the wire.
    std::optional<codec::Bytes> answer(const codec::Bytes& frame, const std::vector<Module*>& addressed);
    // How far a channel's reading is still off the temperature it settles to, in tenths.
    double settling(int ch, Time now) const;
    // What noise and settling add to each module's readings at this moment.
    void updateTransients(Time now);
    std::string setCommand(const std::string& rest);
    std::string addCommand(const std::string& rest);
    std::string removeCommand(const std::string& rest);
    std::string describeModules() const;
    void pumpOutput(Time now);
    bool outputIdle(Time now) const;
    void applyLineSettings();
    void readLine();
    void hangUp(const char* why);
    bool leftExclusive() const;
    // Moves to a fresh terminal under the same names.
    void republish();
    // Notices at once that someone opened the terminal since the hang-up.
    void checkOpened();
    // Whether no program has the terminal side open at this moment.
    bool terminalClosed() const;
    // The inotify descriptor watching the terminal for opens, or -1 where there is none; a new
    // watch also checks for an opener that came before it.
    int openWatch();
    void readWatch();
    void readInput(int fd);
    std::optional<Time> nextDeadline(Time now) const;
    double charSeconds() const;
    std::chrono::nanoseconds silenceGap() const;
    bool chance(double percent);
    codec::Bytes randomBytes(std::size_t n);
    void log(const std::string& text);
    void logFrame(const char* what, const codec::Bytes& frame);

    SimConfig& m_config;
    std::vector<Module> m_modules;
    std::FILE* m_stdout;
    std::FILE* m_log;
    PtyMaster m_pty;
    PortLink m_comLink;
    PortLink m_pathLink;
    std::uint32_t m_seed;
    std::mt19937 m_random;

    // The line settings that pace replies and frame requests: the last module's that answered or
    // changed its line.
    ModuleLine m_pace;
    bool m_unplugged = false;
    // Nobody has the terminal open any more: the master side reports a hang-up until someone does.
    bool m_hungUp = false;
    // An inotify watch for opens of the terminal, so that a new opener is seen at once.
    int m_watchFd = -1;
    int m_watch = -1;
    std::string m_watched;
    codec::Bytes m_rx;
    Time m_lastRx {};
    bool m_discardUntilSilence = false;
    std::deque<Piece> m_out;
    Time m_wireEnd {};
    bool m_waitWritable = false;
    Time m_nextNoise {};
    std::string m_inputLine;
    bool m_inputTooLong = false;
    bool m_inputOpen = true;
    // A channel settling to a temperature given by set: how far off it was then, in tenths.
    struct Settling {
        double fromTenths = 0;
        Time start {};
    };
    Settling m_settling[2];
};

} // namespace vt58::sim
