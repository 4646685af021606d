# Runs a command and waits until it and every process it started have ended, also those that
# left its process group or outlived it (this process adopts them). Used by the benchmarks, so
# that the work of a helper that outlives the program timed (the background delete) does not
# overlap the next timing.
#
# Usage: python3 reap.py [--first-line TEXT] [--transcript FIFO] TIMES COMMAND [ARG...]
#
# Writes into TIMES a first line "seconds-to-exit seconds-to-all-ended cpu-seconds first-line",
# cpu-seconds being the processor time (user and system) of every process it waited for, with
# their own children's, and exits with the command's status.
# --first-line TEXT: the command's error output passes through this process; the seconds until
#   its first line containing TEXT is the fourth field (-1 when none came), and the command is
#   then asked to end (SIGTERM). Without it the fourth field is -1.
# --transcript FIFO: makes FIFO, a named pipe that the command may write lines to (open, append,
#   close as often as it likes); TIMES gets one more line "seconds text" for each line written,
#   the seconds counted from the start as the line arrived.
import ctypes, os, select, signal, stat, sys, threading, time

PR_SET_CHILD_SUBREAPER = 36
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("reap.py: cannot adopt orphaned processes")

args = sys.argv[1:]
first_text, transcript = None, None
while args and args[0].startswith("--"):
    if args[0] == "--first-line" and len(args) > 1:
        first_text, args = args[1], args[2:]
    elif args[0] == "--transcript" and len(args) > 1:
        transcript, args = args[1], args[2:]
    else:
        sys.exit("reap.py: unknown option " + args[0])
if len(args) < 2:
    sys.exit("usage: reap.py [--first-line TEXT] [--transcript FIFO] TIMES COMMAND [ARG...]")
times_file, command = args[0], args[1:]

lines, first, stopping = [], [-1.0], threading.Event()


def read_transcript(fd, start):
    # This process holds the pipe open for writing too, so it never reads an end: it stops once
    # every process has ended and nothing is left to read.
    pending = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if not ready:
            if stopping.is_set():
                break
            continue
        data = os.read(fd, 65536)
        now = time.monotonic() - start
        pending += data
        *whole, pending = pending.split(b"\n")
        lines.extend((now, l.decode("utf-8", "replace")) for l in whole)


def watch_errors(fd, start, pid):
    pending = b""
    while True:
        data = os.read(fd, 65536)
        if not data:
            break
        now = time.monotonic() - start
        os.write(2, data)
        if first[0] < 0:
            pending += data
            *whole, pending = pending.split(b"\n")
            if any(first_text.encode() in l for l in whole):
                first[0] = now
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
    os.close(fd)


fifo_fd = None
if transcript:
    if os.path.lexists(transcript):
        os.unlink(transcript)
    os.mkfifo(transcript, 0o600)
    fifo_fd = os.open(transcript, os.O_RDWR | os.O_CLOEXEC)
err_read = err_write = None
if first_text is not None:
    err_read, err_write = os.pipe()

start = time.monotonic()
pid = os.fork()
if pid == 0:
    try:
        if err_write is not None:
            os.dup2(err_write, 2)
        os.execvp(command[0], command)
    finally:
        os._exit(127)
# The threads start after the fork, which is to run nothing but the command.
if fifo_fd is not None:
    reader = threading.Thread(target=read_transcript, args=(fifo_fd, start))
    reader.start()
watcher = None
if err_write is not None:
    os.close(err_write)
    watcher = threading.Thread(target=watch_errors, args=(err_read, start, pid))
    watcher.start()
status, exited, cpu = None, None, 0.0
while True:
    try:
        child, st, use = os.wait4(-1, 0)
    except ChildProcessError:
        break
    except InterruptedError:
        continue
    cpu += use.ru_utime + use.ru_stime
    if child == pid:
        exited, status = time.monotonic(), st
ended = time.monotonic()
if watcher:
    watcher.join()
if fifo_fd is not None:
    stopping.set()
    reader.join()
    os.close(fifo_fd)
with open(times_file, "w") as f:
    f.write("%.6f %.6f %.6f %.6f\n" % (exited - start, ended - start, cpu, first[0]))
    for at, text in lines:
        f.write("%.6f %s\n" % (at, text))
sys.exit(os.waitstatus_to_exitcode(status) if status is not None else 1)
