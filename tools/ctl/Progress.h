#pragma once
// A progress line of a long command, drawn in place on a terminal's stderr and erased at the end;
// nothing at all when stderr is a pipe or a file.

#include "host/Clock.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace vt58::ctl {

class Progress {
public:
    // terminal: whether err is a terminal; total: the steps the command takes.
    Progress(std::ostream& err, bool terminal, host::Clock& clock, long total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Before a step: what it tries ("address 17", "COM3 at 9600 bit/s"), the steps done and
    // the findings so far; the time left comes from the pace of the steps done.
    void show(const std::string& step, long done, long found);
    // Takes the line away, before a finding is printed on the same terminal and at the end.
    void erase();

private:
    std::ostream& m_err;
    bool m_terminal;
    host::Clock& m_clock;
    long m_total;
    std::int32_t m_start;
    bool m_drawn = false;
};

} // namespace vt58::ctl
