/*
 * Parses two decimal numbers and compares them with what fstat reports, so an inherited variable
 * stops counting once the stream is redirected.
 */
#include "Journal.h"

#include <charconv>
#include <cstring>
#include <sys/stat.h>

namespace vt58::ctl {

bool isJournalStream(int fd, const char* journalStream)
{
    if (!journalStream)
        return false;
    const char* const end = journalStream + std::strlen(journalStream);
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const auto [colon, e1] = std::from_chars(journalStream, end, device);
    if (e1 != std::errc() || colon == journalStream || colon == end || *colon != ':')
        return false;
    const auto [last, e2] = std::from_chars(colon + 1, end, inode);
    // The inode must end the string: "8:1234" passes, "8:" and "8:1234x" do not.
    if (e2 != std::errc() || last == colon + 1 || last != end)
        return false;
    struct stat st { };
    // A failed fstat counts as no journal.
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

} // namespace vt58::ctl
