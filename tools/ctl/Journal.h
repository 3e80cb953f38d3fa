#pragma once
// Whether a stream of the process goes to the system journal, which stamps each line with its
// own time: the service manager names that stream in JOURNAL_STREAM as "device:inode".

namespace vt58::ctl {

// fd is the stream that journalStream (the value of JOURNAL_STREAM, or null) names.
bool isJournalStream(int fd, const char* journalStream);

} // namespace vt58::ctl
