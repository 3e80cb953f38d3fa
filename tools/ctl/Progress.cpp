/*
 * Draws a status line in place and estimates the time left from the pace so far. Each show clears
 * and redraws the line; erase acts only on a drawn line, so calling it again, or from the
 * destructor, writes nothing.
 */
#include "Progress.h"

#include <cstdio>

namespace vt58::ctl {

namespace {
// Back to the start of the line and clear it.
constexpr const char* ClearLine = "\r\033[K";
} // namespace

Progress::Progress(std::ostream& err, bool terminal, host::Clock& clock, long total)
    : m_err(err)
    , m_terminal(terminal)
    , m_clock(clock)
    , m_total(total)
    , m_start(clock.GetTickCount())
{
}

Progress::~Progress()
{
    erase();
}

void Progress::show(const std::string& step, long done, long found)
{
    if (!m_terminal)
        return;
    // Unsigned subtraction gives the right span even when the tick count wraps.
    const auto elapsed = static_cast<std::uint32_t>(m_clock.GetTickCount()) - static_cast<std::uint32_t>(m_start);
    char left[32] = "";
    if (done > 0) {
        // With 4 of 10 steps done in 2000 ms, 500 ms times 6 gives 3 s.
        const double ms
            = static_cast<double>(elapsed) / static_cast<double>(done) * static_cast<double>(m_total - done);
        std::snprintf(left, sizeof left, ", about %.0f s left", ms / 1000.0);
    }
    m_err << ClearLine << "vt58ctl: " << step << " (" << done << " of " << m_total << "), " << found << " found" << left
          << std::flush;
    m_drawn = true;
}

void Progress::erase()
{
    if (!m_drawn)
        return;
    m_err << ClearLine << std::flush;
    m_drawn = false;
}

} // namespace vt58::ctl
