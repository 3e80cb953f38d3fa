/*
 * Buffers output text and writes it to a file descriptor a whole line at a time. Both overflow and
 * xsputn append to m_pending and call writeOut(false) once a line end arrives; sync and the
 * destructor also push out an unfinished line. The first failed write stays in m_error and makes
 * every later write report failure, and outputFailure turns the failed stream into the command's
 * error.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vt58::ctl {

OutputFile::OutputFile(int fd)
    : m_fd(fd)
{
}

OutputFile::~OutputFile()
{
    writeOut(true);
}

bool OutputFile::writeOut(bool all)
{
    if (m_error) {
        m_pending.clear();
        return false;
    }
    // With no line end pending, rfind gives npos and adding 1 wraps to 0, so nothing is written.
    // For "ab\ncd", end is 3 and "cd" stays pending.
    const std::size_t end = all ? m_pending.size() : m_pending.rfind('\n') + 1;
    std::size_t done = 0;
    while (done < end) {
        // A write may take only part of the text, so the loop resumes at done.
        const ssize_t n = ::write(m_fd, m_pending.data() + done, end - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            m_pending.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    m_pending.erase(0, end);
    return true;
}

int OutputFile::overflow(int ch)
{
    if (ch == traits_type::eof())
        return writeOut(true) ? 0 : traits_type::eof();
    m_pending += static_cast<char>(ch);
    if (ch == '\n' && !writeOut(false))
        return traits_type::eof();
    return m_error ? traits_type::eof() : ch;
}

std::streamsize OutputFile::xsputn(const char* s, std::streamsize n)
{
    if (m_error)
        return 0;
    const std::string_view text(s, static_cast<std::size_t>(n));
    m_pending.append(text);
    if (text.find('\n') != std::string_view::npos && !writeOut(false))
        return 0;
    return n;
}

int OutputFile::sync()
{
    return writeOut(true) ? 0 : -1;
}

std::optional<master::Failure> outputFailure(std::ostream& out)
{
    // The stream of --quiet has no buffer and keeps nothing: it cannot fail.
    if (!out.rdbuf() || !out.bad())
        return std::nullopt;
    const auto* file = dynamic_cast<const OutputFile*>(out.rdbuf());
    const int error = file ? file->error() : EIO;
    if (error == EPIPE)
        return master::Failure { master::exitcode::FileError, "", "output" };
    return master::Failure { master::exitcode::FileError,
        "cannot write to standard output: " + std::string(error == ENOSPC ? "the disk is full" : std::strerror(error))
            + "; the command stops here",
        "output" };
}

} // namespace vt58::ctl
