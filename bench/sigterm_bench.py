#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# How long a real copy takes to end on SIGTERM in a given state. Runs inside
# a network namespace of its own (sigterm_bench.sh makes it): the copy on the
# loopback, scripted peers on other loopback addresses fill its host list and
# open receive windows, requests on its instance socket open send windows.
#   sigterm_bench.py TAVOK HOSTS RECVWINS SENDWINS [RUNS]
# BENCH_FLOOD=1 keeps the peers sending through the end (one datagram per
# BENCH_FLOOD_PAUSE seconds, 0.001 by default), BENCH_PERF=FILE records the
# end with perf, BENCH_SHOW=1 prints the copy's diagnosis and size first.
import os, signal, socket, subprocess, sys, tempfile, threading, time

PORT = 2425
PEER_PORT = 2426  # the peers, on addresses of their own
FLOOD_PAUSE = float(os.environ.get("BENCH_FLOOD_PAUSE", "0.001"))
CMD_ENTRY, CMD_SEND_MSG = 0x01, 0x20


def packet(no, user, host, command, extra):
    return b"1:%d:%s:%s:%d:" % (no, user, host, command) + extra


def peer_addr(i):
    return "127.1.%d.%d" % (i // 250, i % 250 + 1)


def send_from(addr, data):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, PEER_PORT))
    s.sendto(data, ("127.0.0.1", PORT))
    s.close()


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def settle(pid, quiet=1.0, limit=120):
    # Waits until the copy used no CPU for `quiet` seconds.
    end = time.time() + limit
    last = cpu_ticks(pid)
    while time.time() < end:
        time.sleep(quiet)
        now = cpu_ticks(pid)
        if now == last:
            return
        last = now


def instance_socket(runtime):
    return os.path.join(runtime, "tavok_class.sock")


def ask(path, line):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall(line)
    s.settimeout(5)
    try:
        s.recv(4096)
    except OSError:
        pass
    s.close()


def one_run(tavok, hosts, recvwins, sendwins):
    home = tempfile.mkdtemp(prefix="sigterm-bench-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    proc = subprocess.Popen([tavok], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    path = instance_socket(runtime)
    for _ in range(500):
        if os.path.exists(path):
            break
        time.sleep(0.02)
    settle(proc.pid, 0.5)
    for _ in range(sendwins):
        ask(path, b"raise\n")
    for i in range(hosts):
        user = b"u%d" % i
        send_from(peer_addr(i), packet(i + 1, user, b"h%d" % i, CMD_ENTRY, b"peer%d\0grp\0" % i))
    for i in range(recvwins):
        user = b"u%d" % i
        send_from(peer_addr(i), packet(100000 + i, user, b"h%d" % i, CMD_SEND_MSG, b"hello %d\0" % i))
    settle(proc.pid)
    if os.environ.get("BENCH_SHOW"):
        out = subprocess.run([tavok, "--diagnose"], env=env, capture_output=True, text=True).stdout
        print(out[:1500])
        print(open("/proc/%d/status" % proc.pid).read().split("VmRSS:")[1].split("\n")[0])
    # With BENCH_FLOOD the peers go on sending through the end: new entries
    # and messages, one datagram per millisecond.
    stop = threading.Event()
    def flood():
        i = hosts
        while not stop.is_set():
            send_from(peer_addr(i % 60000), packet(200000 + i, b"f%d" % i, b"fh%d" % i,
                                                   CMD_SEND_MSG if i % 2 else CMD_ENTRY, b"x\0g\0"))
            i += 1
            time.sleep(FLOOD_PAUSE)
    flooder = threading.Thread(target=flood)
    if os.environ.get("BENCH_FLOOD"):
        flooder.start()
        time.sleep(1)
    # With BENCH_PERF=FILE the end is recorded by perf for a look at where
    # its time goes.
    recorder = None
    if os.environ.get("BENCH_PERF"):
        recorder = subprocess.Popen(["perf", "record", "-q", "-g", "-o", os.environ["BENCH_PERF"],
                                     "-p", str(proc.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
    start = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    code = proc.wait()
    took = time.monotonic() - start
    if recorder:
        recorder.wait()
    stop.set()
    if flooder.is_alive():
        flooder.join()
    subprocess.run(["rm", "-rf", home])
    return took, code


def main():
    tavok, hosts, recvwins, sendwins = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    for _ in range(runs):
        took, code = one_run(tavok, hosts, recvwins, sendwins)
        print("hosts %d, receive windows %d, send windows %d: ended %.3f s after SIGTERM (exit %d)"
              % (hosts, recvwins, sendwins, took, code), flush=True)


main()
