/*
 * Makes a calibration's PDF certificate by running a separate helper program. checkCertificate
 * tests the target and finds the helper; writeCertificate later takes that helper's path, fills in
 * the file name and turns the calibration into tab-separated lines. runHelper feeds these to the
 * helper's standard input while collecting the PDF from its standard output, and replaces the
 * target file only when the helper has succeeded.
 */
#include "Certificate.h"

#include "SafeFiles.h"
#include "Values.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt58::ctl {

using device::FieldId;

namespace {
constexpr int HelperTimeoutMs = 60000;
// The PDF is gathered in memory, so this bounds what a runaway helper can make the process hold.
constexpr std::size_t MaxPdfBytes = 16 * 1024 * 1024;

std::string folderOfExe()
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    // readlink adds no terminating zero, so the length it returned sets the end of the path.
    std::string path(exe, std::size_t(n));
    return path.substr(0, path.rfind('/'));
}

bool executable(const std::string& path)
{
    // The regular file test is needed because a folder can pass X_OK too.
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string findHelper()
{
    const std::string here = folderOfExe();
    if (here.empty())
        return {};
    // The copy beside the program wins over the one in libexec; PATH is not searched.
    for (const std::string& path :
        { here + "/" + CertificateHelper, here + "/../libexec/vt58-tool/" + CertificateHelper })
        if (executable(path))
            return path;
    return {};
}

// One item of the data; a control character in a field (a port's path may hold one) becomes a
// space, so that no field can end the line or split it.
std::string line(std::initializer_list<std::string> fields)
{
    std::string out;
    for (std::string f : fields) {
        for (char& ch : f)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                ch = ' ';
        out += (out.empty() ? "" : "\t") + f;
    }
    return out + "\n";
}

// A value that was not measured becomes "-", so the fields after it keep their places in the line.
std::string optionalTenths(const std::optional<int>& t)
{
    return t ? tenthsText(*t) : std::string("-");
}

int elapsedSince(host::Clock& clock, std::int32_t start)
{
    // Unsigned subtraction stays right when the tick count wraps: from 2147483647 to -2147483648
    // is 1 ms.
    return static_cast<int>(static_cast<std::uint32_t>(clock.GetTickCount()) - static_cast<std::uint32_t>(start));
}

// The certificate's file of a module: the name given, with the module's ID for each {id} in it.
std::string certificateFile(const std::string& name, std::uint16_t id)
{
    std::string file = name;
    // Searching on from the same place ends, since the digits put in hold no brace. With ID 7,
    // "{id}-{id}.pdf" becomes "7-7.pdf".
    for (auto at = file.find("{id}"); at != std::string::npos; at = file.find("{id}", at))
        file.replace(at, 4, std::to_string(id));
    return file;
}

// The certificate's data: one line per item, its name and fields apart by tabs.
std::string certificateData(Context& c, master::Session& s, const Options& o, const Calibration& cal)
{
    const char* lang = std::getenv("VT58_LANG");
    const master::Values& v = cal.settings;
    const master::Field& idField = device::field(FieldId::id);
    std::string data = line({ "lang", lang && std::string(lang) == "zh" ? "zh" : "en" });
    data += line({ "id", v.count(&idField) ? std::to_string(v.at(&idField)) : std::string("-") });
    data += line({ "port", s.portName() });
    data += line({ "date", c.now() });
    data += line({ "operator", o.calibrate.operatorName });
    data += line({ "instrument", o.calibrate.instrument });
    data += line({ "tolerance", tenthsText(o.calibrate.toleranceTenths) });
    data += line({ "verdict", cal.passed() ? "PASS" : "FAIL" });
    // Settings that were not read are left out, whereas a missing ID is still sent as "-".
    for (const master::Field* f : allFields(true))
        if (const auto it = v.find(f); it != v.end())
            data += line({ "setting", std::string(f->name), displayValue(*f, it->second) });
    for (const PointResult& p : cal.points)
        data += line({ "point", std::to_string(p.channel + 1), tenthsText(p.referenceTenths), optionalTenths(p.asFound),
            optionalTenths(p.offsetBefore), optionalTenths(p.offsetAfter), optionalTenths(p.asLeft),
            optionalTenths(p.error), p.pass ? "PASS" : "FAIL", p.reason });
    return data;
}

// The helper's PDF of the data, written to file.
std::optional<std::string> runHelper(
    host::Clock& clock, const std::string& helper, const std::string& file, const std::string& data)
{
    // The -1 marks an end not opened, so a failure of the second pipe closes just the first one's
    // ends.
    int in[2] = { -1, -1 };
    int out[2] = { -1, -1 };
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        // Taken before the closes, which may change errno.
        const std::string why = std::strerror(errno);
        for (int fd : { in[0], in[1], out[0], out[1] })
            if (fd >= 0)
                ::close(fd);
        return "cannot start " + helper + ": " + why;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so the helper keeps these two ends and
    // loses the originals. Holding in[1] as well, it would never see its input end.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The helper is run by its absolute path with no argument: the data reach it only as data.
    std::string program = helper;
    char* argv[] = { program.data(), nullptr };
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    // The parent next closes its copies of the helper's ends; with out[1] still open here, the
    // read below would never report the end of the PDF.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        // posix_spawn returns its error number instead of setting errno.
        return "cannot start " + helper + ": " + std::strerror(spawned);
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    // A helper that ends early must not end vt58ctl with SIGPIPE: MSG_NOSIGNAL is for sockets only.
    struct sigaction ignore { };
    // Holds the previous SIGPIPE handling, which applies to the whole process and is put back once
    // the helper has been reaped.
    struct sigaction before { };
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);

    std::string pdf;
    std::size_t written = 0;
    std::optional<std::string> error;
    const std::int32_t start = clock.GetTickCount();
    int toHelper = in[1];
    // Writing and reading share one loop because sending all the data first could block both sides
    // on full pipes.
    for (;;) {
        // Worked out anew on each pass, so the limit covers the whole exchange, not each wait.
        // When poll times out, no revents are set and the next pass ends here.
        const int left = HelperTimeoutMs - elapsedSince(clock, start);
        if (left <= 0) {
            error = helper + " did not finish within 60 s";
            break;
        }
        pollfd fds[2] = { { out[0], POLLIN, 0 }, { toHelper, POLLOUT, 0 } };
        const int n = ::poll(fds, toHelper >= 0 ? 2 : 1, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot wait for the helper: ") + std::strerror(errno);
            break;
        }
        if (toHelper >= 0 && fds[1].revents) {
            const ssize_t w = ::write(toHelper, data.data() + written, data.size() - written);
            if (w > 0)
                written += std::size_t(w);
            // A helper that stopped reading gives EPIPE. The rest of the data is dropped by
            // counting it as written, and the helper's output and exit status decide the result.
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                written = data.size();
            if (written >= data.size()) {
                ::close(toHelper);
                // The close tells the helper that its input is complete; -1 takes this end out of
                // the poll.
                toHelper = -1;
            }
        }
        // Any event counts, since a hang-up can come without POLLIN and the read must still find
        // the end.
        if (fds[0].revents) {
            char buf[65536];
            const ssize_t r = ::read(out[0], buf, sizeof buf);
            if (r == 0)
                break;
            if (r < 0 && errno != EINTR) {
                error = std::string("cannot read the helper's PDF: ") + std::strerror(errno);
                break;
            }
            if (r > 0)
                pdf.append(buf, std::size_t(r));
            if (pdf.size() > MaxPdfBytes) {
                error = helper + " wrote more than 16 MiB: not a one-page certificate";
                break;
            }
        }
    }
    if (toHelper >= 0)
        ::close(toHelper);
    ::close(out[0]);
    // Must come before waitpid, which would otherwise wait for a helper that may never finish.
    if (error)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    ::sigaction(SIGPIPE, &before, nullptr);
    if (error)
        return error;
    // A helper ended by a signal has no exit status and is reported as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return helper + " failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    // Exit status 0 is not enough: the output must also start with the PDF mark.
    if (pdf.rfind("%PDF-", 0) != 0)
        return helper + " wrote no PDF";
    return replaceFile(file, pdf);
}
} // namespace

std::optional<std::string> checkCertificate(const std::string& name, std::string& helper)
{
    if (name.empty())
        return std::nullopt;
    if (!directoryWritable(name))
        return "cannot write " + name + ": choose a folder you may write to";
    // With {id} in the name the final file is not known yet, so just the folder is tested. lstat
    // looks at a symbolic link itself, not at its target.
    if (struct stat st {}; name.find("{id}") == std::string::npos && ::lstat(name.c_str(), &st) == 0)
        if (auto why = notARegularFile(name, st))
            return why;
    helper = findHelper();
    if (helper.empty())
        return std::string("its helper ") + CertificateHelper
            + " is neither beside vt58ctl nor in ../libexec/vt58-tool from it: reinstall vt58-tool";
    return std::nullopt;
}

std::optional<std::string> writeCertificate(
    Context& c, master::Session& s, const Options& o, const std::string& helper, const Calibration& cal)
{
    // The settings must hold the ID: at() has no fallback, unlike the "-" in certificateData.
    const std::string file = certificateFile(o.calibrate.certificate, cal.settings.at(&device::field(FieldId::id)));
    return runHelper(c.clock, helper, file, certificateData(c, s, o, cal));
}

} // namespace vt58::ctl
