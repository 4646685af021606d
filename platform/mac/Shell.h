// Synchronous command runner. Commands run through /bin/sh -c with the stand-ins for macOS tools
// (ditto, drutil, xattr, ...) first on PATH and VARNO_MAC_ROOT passed on; no time-out.
#pragma once
#include <string>
#include <vector>

namespace platform {

struct ShellResult {
    int exitStatus = -1;   // real exit status; 128+signal when killed; -1 when it could not start
    std::string output;    // standard output and standard error, interleaved
};

namespace Shell {
ShellResult Run(const std::string& commandLine);
// Runs a program with an argument list, no shell involved; `input` is written to its standard
// input, which is then closed. The program is looked up on the same PATH as Run's.
ShellResult RunArgs(const std::vector<std::string>& argv, const std::string& input = {});
// Quotes one word for /bin/sh (single quotes, safe for any text).
std::string Quote(const std::string& word);
// The folder of the stand-ins (VARNO_STANDIN_DIR, else the one built with this program).
std::string StandInFolder();
// The PATH the runner uses.
std::string SearchPath();
// A program's host path: as given when it holds a "/", else the first executable file of that
// name on SearchPath(); empty when there is none.
std::string FindProgram(const std::string& program);
// The environment of every child we start ("NAME=value" words): ours, with SearchPath() as
// PATH, the stand-in folder as VARNO_STANDIN_DIR and the mac root in force as VARNO_MAC_ROOT.
std::vector<std::string> ChildEnvironment();
// Names the local time zone for this process when TZ is unset, so that date conversions read it
// once; the children's environment stays without it, as they would have had it. Call before any
// thread starts.
void NameLocalTimeZone();
}  // namespace Shell

}  // namespace platform
