#pragma once
// What the command families of vt58ctl share: their entry points, the error line, the module's
// field lists and the fields' values as read, write and the profiles print them.

#include "Commands.h"

#include "comm/LineUrl.h"
#include "master/Session.h"

#include <map>
#include <string>
#include <vector>

namespace vt58::ctl {

int runRead(const Options& options, Context& context);
int runWrite(const Options& options, Context& context);
int runSave(const Options& options, Context& context);
int runApply(const Options& options, Context& context);
int runLine(const Options& options, Context& context);
int runSweep(const Options& options, Context& context);
int runAddressScan(const Options& options, Context& context);
int runWatch(const Options& options, Context& context);
int runDoctor(const Options& options, Context& context);
int runCalibrate(const Options& options, Context& context);
int runServe(const Options& options, Context& context);
// doctor --port URL, or a COMn whose link names a URL: the one step of a network line that fails.
int runNetworkDoctor(const Options& options, Context& context, const comm::LineUrl* linked = nullptr);

// The error line on standard error; returns the exit status.
int fail(Context& c, int code, const std::string& message);
int fail(Context& c, const master::Failure& f);

std::vector<const master::Field*> allFields(bool writableOnly);
// The module's rates that the PC side runs at, in the order a sweep tries them.
std::vector<int> sweepRates();

// Fields in the given order with their values and, in the table, a note each (a write's check).
void printValues(Context& c, Format format, const std::vector<const master::Field*>& order,
    const master::Values& values, const std::map<const master::Field*, std::string>& notes = {});

std::string joined(const std::vector<std::string>& parts, const std::string& sep);
std::string trim(std::string s);
// Whether the folder that would hold the file may be written to.
bool directoryWritable(const std::string& file);

} // namespace vt58::ctl
