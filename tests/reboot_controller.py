#!/usr/bin/env python3
"""Plays the reboot of OpenSSH sshd routers for the fault drills.

Each router is an sshd of its own (its configuration and pid file in DIR)
whose forced command appends the answer it took to DIR/out/answers. Once an
answer arrives, the router's plan runs, counted from that moment:

  down@A-B     sshd is stopped at A s and started again at B s (never: B = -)
  mute@A-B-C   sshd stops greeting at A s (its listener is stopped with
               SIGSTOP: the system still takes connections, nobody greets
               them), is killed at B s (the port refuses) and started again
               at C s

The events are appended to DIR/events as JSON lines, as the router simulator
writes its own: {"event":"down","ms":...} taken just before sshd is stopped
(a mute spell is no down time of its own), {"event":"starting",...} just
before sshd is started again and {"event":"back",...} once it takes
connections: a judge of how many were down at once takes down to back, one
of whether anything came before the return takes starting, each on the safe
side. The controller ends after --seconds.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import threading
import time


def wall_ms():
    return int(time.time() * 1000)


def log(directory, event):
    with open(os.path.join(directory, "events"), "a") as f:
        f.write(json.dumps({"event": event, "ms": wall_ms()}, separators=(",", ":")) + "\n")


def stop_sshd(directory):
    try:
        with open(os.path.join(directory, "sshd.pid")) as f:
            pid = int(f.read().strip())
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            os.kill(pid, 0)
            time.sleep(0.02)
    except (OSError, ValueError):
        pass


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def start_sshd(directory, port):
    subprocess.Popen(["/usr/sbin/sshd", "-f", os.path.join(directory, "sshd_config"),
                      "-E", os.path.join(directory, "sshd.log")])
    while not listening(port):
        time.sleep(0.05)


def signal_sshd(directory, number):
    try:
        with open(os.path.join(directory, "sshd.pid")) as f:
            os.kill(int(f.read().strip()), number)
    except (OSError, ValueError):
        pass


def at(answered, seconds):
    wait = answered + float(seconds) - time.monotonic()
    if wait > 0:
        time.sleep(wait)


def play(directory, port, plan, answered):
    kind, span = plan.split("@")
    times = span.split("-")
    at(answered, times[0])
    if kind == "mute":
        signal_sshd(directory, signal.SIGSTOP)
        at(answered, times[1])
        log(directory, "down")
        signal_sshd(directory, signal.SIGKILL)
        back = times[2]
    else:
        log(directory, "down")
        stop_sshd(directory)
        back = times[1]
    if back == "-":
        return
    at(answered, back)
    log(directory, "starting")
    start_sshd(directory, port)
    log(directory, "back")


def watch(directory, port, plan, deadline):
    answers = os.path.join(directory, "out", "answers")
    while time.monotonic() < deadline:
        if os.path.exists(answers) and os.path.getsize(answers) > 0:
            play(directory, port, plan, time.monotonic())
            return
        time.sleep(0.02)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--router", action="append", default=[],
                        help="DIR:PORT:PLAN, e.g. /tmp/r1:40022:down@8-12")
    parser.add_argument("--seconds", type=float, default=120)
    args = parser.parse_args()
    deadline = time.monotonic() + args.seconds
    threads = []
    for router in args.router:
        directory, port, plan = router.split(":", 2)
        thread = threading.Thread(target=watch, args=(directory, int(port), plan, deadline),
                                  daemon=True)
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))


if __name__ == "__main__":
    main()
