#pragma once
// Standard output as vt58ctl writes it: each line goes out as soon as it ends, so that a
// reader at the other end of a pipe sees each row as it is taken, and the first write that
// fails (a full disk, a reader gone) is kept, to end the command with it.

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "master/Session.h"

namespace vt58::ctl {

class OutputFile : public std::streambuf {
public:
    explicit OutputFile(int fd);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The errno of the first write that failed; 0 while none has.
    int error() const { return m_error; }

protected:
    int overflow(int ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    // Writes the pending text up to its last line end, or all of it; false once a write failed.
    bool writeOut(bool all);

    int m_fd;
    std::string m_pending;
    int m_error = 0;
};

// A failure to give for the output stream out once it failed: exit 1 with the cause, or with
// no message when the reader went away (a pipe into head ends the command as it ends yes).
std::optional<master::Failure> outputFailure(std::ostream& out);

} // namespace vt58::ctl
