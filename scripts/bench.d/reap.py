# Runs a command and waits until it and every process it started have ended, also those that
# left its process group or outlived it (this process adopts them). Used by the benchmarks, so
# that the work of a helper that outlives the program timed (the background delete) does not
# overlap the next timing. Writes "seconds-to-exit seconds-to-all-ended" into TIMES and exits
# with the command's status. Usage: python3 reap.py TIMES COMMAND [ARG...]
import ctypes, os, sys, time

PR_SET_CHILD_SUBREAPER = 36
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("reap.py: cannot adopt orphaned processes")
start = time.monotonic()
pid = os.fork()
if pid == 0:
    try:
        os.execvp(sys.argv[2], sys.argv[2:])
    finally:
        os._exit(127)
status, exited, = None, None
while True:
    try:
        child, st = os.wait()
    except ChildProcessError:
        break
    if child == pid:
        exited, status = time.monotonic(), st
ended = time.monotonic()
with open(sys.argv[1], "w") as f:
    f.write("%.6f %.6f\n" % (exited - start, ended - start))
sys.exit(os.waitstatus_to_exitcode(status) if status is not None else 1)
