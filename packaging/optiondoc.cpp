// vt58-optiondoc --check|--write SOURCE_DIR: the OPTIONS of the manual pages and the option lines
// of the bash completions, drawn from the programs' option tables. --check says which file is out
// of date; --write brings them up to date in the source tree, which is where they are installed
// from, so that a reader of the tree sees the pages as installed.

#include "Options.h"
#include "SimConfig.h"
#include "TrendOptions.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Generated {
    const char* path; // in the source tree
    std::string lines;
};

std::optional<std::string> readSmall(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(1 << 20, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.gcount() == std::streamsize(text.size()))
        return std::nullopt;
    text.resize(std::size_t(in.gcount()));
    return text;
}

// Beside the file first, then renamed over it, so a failure never leaves half a page.
bool writeOver(const std::string& path, const std::string& text)
{
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0;
    for (std::size_t at = 0; ok && at < text.size();) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        ok = n > 0;
        at += ok ? std::size_t(n) : 0;
    }
    ok = close(fd) == 0 && ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// The first line where two texts part, for the message.
std::string firstDifference(const std::string& have, const std::string& want)
{
    std::istringstream a(have), b(want);
    std::string x, y;
    for (int line = 1;; ++line) {
        const bool moreA = bool(std::getline(a, x)), moreB = bool(std::getline(b, y));
        if (!moreA && !moreB)
            return "";
        if (!moreA || !moreB || x != y)
            return "line " + std::to_string(line) + ": has '" + (moreA ? x : "") + "', the table gives '"
                + (moreB ? y : "") + "'";
    }
}
} // namespace

int main(int argc, char** argv)
{
    using namespace vt58;
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    if (argc != 3 || (!write && std::strcmp(argv[1], "--check") != 0)) {
        std::fputs("usage: vt58-optiondoc --check|--write SOURCE_DIR\n", stderr);
        return 2;
    }
    const Generated files[] = {
        { "docs/vt58ctl.1", cli::manOptions(ctl::optionTexts()) },
        { "tools/ctl/vt58ctl.bash-completion", cli::completionOptions(ctl::optionTexts()) },
        { "docs/vt58-sim.1", cli::manOptions(sim::optionTexts()) },
        { "tools/sim/vt58-sim.bash-completion", cli::completionOptions(sim::optionTexts()) },
        { "docs/vt58-trend.1", cli::manOptions(trend::optionTexts()) },
        { "tools/trend/vt58-trend.bash-completion", cli::completionOptions(trend::optionTexts()) },
    };
    int status = 0;
    for (const auto& f : files) {
        const std::string path = std::string(argv[2]) + "/" + f.path;
        const auto have = readSmall(path);
        std::string want = have.value_or("");
        if (!have || !cli::replaceGenerated(want, f.lines)) {
            std::fprintf(stderr, "vt58-optiondoc: %s: not readable, or without its generated block\n", path.c_str());
            status = 1;
            continue;
        }
        if (want == *have)
            continue;
        if (write) {
            if (!writeOver(path, want)) {
                std::fprintf(stderr, "vt58-optiondoc: %s: %s\n", path.c_str(), std::strerror(errno));
                status = 1;
            } else {
                std::printf("updated %s\n", f.path);
            }
        } else {
            std::fprintf(stderr,
                "vt58-optiondoc: %s does not say what the option table says (%s); "
                "cmake --build BUILD_DIR --target option-docs brings it up to date\n",
                f.path, firstDifference(*have, want).c_str());
            status = 1;
        }
    }
    return status;
}
