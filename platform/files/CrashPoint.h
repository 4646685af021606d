// A test hook for proving that work on the disk survives a kill at any moment. The file
// primitives call Step just before each system call that changes the disk (a rename, unlink,
// removed folder, created file or folder, copy, write, truncation, mode change); Sync just before
// each call that waits for the disk.
//
// Read from the environment, as the window script is; unset, every call returns at once:
//   VARNO_CRASH_AT=N     the N-th step kills the process (SIGKILL) before its call is made;
//   VARNO_CRASH_LOG=F    each step appends "<n> <kind> <path>" to F, each sync ". <kind> <path>";
//   VARNO_CRASH_QUIT_AT=N  the N-th step sends the process SIGTERM (a quit, which cancels an
//                        installation under way) and goes on;
//   VARNO_CRASH_INSTALLER=1  a helper's N-th step kills the installer that started it (its
//                        parent) in its place, and the helper goes on: the installer killed
//                        while its helper works.
// The shell runner and the launcher mark the helpers they start with VARNO_CRASH_HELPER=1.
// With a log, steps are numbered across the processes that share it (kept beside the log in
// "F.count"): the installer started again to finish a removal carries on the count, and so do the
// programs started through the shell runner or the launcher (the zip handler, ditto), which get
// these variables then. Without a log each process counts its own, and children get none of
// them. Paths are mac paths when they lie in the emulated Mac, host paths otherwise.
#pragma once
#include <string>

namespace platform::CrashPoint {

// True when a variable above is set: callers that would have to work out a path for Step only do
// it then (the calls below do that check themselves).
bool Active();

// A step on the item at a host path.
void Step(const char* kind, const std::string& hostPath);
// A step on the item `name` in the folder open at `folder`.
void StepAt(const char* kind, int folder, const char* name);
// A step on the file open at `fd`.
void StepOn(const char* kind, int fd);
// A rename, logged as "rename <from> -> <to>".
void StepMove(const std::string& fromHost, const std::string& toHost);
void StepMoveAt(int fromFolder, const char* from, int toFolder, const char* to);

// Waits for the disk, logged only (no kill): a test reads the order of syncs and steps.
void Sync(const char* kind, const std::string& hostPath);
void SyncOn(const char* kind, int fd);
// The end of that wait, logged as "<kind>-done" or "<kind>-failed" with the same path: a test
// reads what reached the disk, not only what was asked. Returns `ok`.
bool Synced(const char* kind, int fd, bool ok);

}  // namespace platform::CrashPoint
