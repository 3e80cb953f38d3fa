/*
 * Creates randomly named temporary files, writes buffers out in full, and supplies the umask and
 * parent folder needed to place a file. A caller takes the descriptor and name from
 * createTemporary, passes the descriptor to writeAll, and stays responsible for closing it and for
 * renaming or unlinking the name. Failure details travel in errno, so read it before making
 * another system call.
 */
#include "host/NewFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <unistd.h>

namespace vt58::host {

int createTemporary(const std::string& folder, const std::string& base, std::string& name)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            return -1;
        name = folder + "/." + base + '.';
        for (const unsigned char r : random)
            name += letters[r % (sizeof letters - 1)];
        // O_EXCL refuses a name that already exists, a symbolic link included, so only EEXIST
        // earns another random name; other errors go straight back.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write sets no errno, so one is supplied here for the caller.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

mode_t currentUmask()
{
    std::unique_ptr<FILE, int (*)(FILE*)> status(std::fopen("/proc/self/status", "re"), &std::fclose);
    char line[256];
    while (status && std::fgets(line, sizeof line, status.get()))
        if (std::strncmp(line, "Umask:", 6) == 0)
            return mode_t(std::strtoul(line + 6, nullptr, 8));
    // Used when /proc cannot be opened or has no such line.
    return 022;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace vt58::host
