#!/usr/bin/env python3
"""The known_hosts reader judged by OpenSSH itself.

Generates known_hosts files from the grammar of sshd(8)'s file format (plain
names, comma lists, [host]:port with and without port 22, * and ?, negation,
hashed names made by ssh-keygen -H and wrong ones made by hand, @revoked and
@cert-authority, comments, blank lines, leading blanks and TABs, CR LF, upper
and lower case, IPv4 and IPv6 addresses, several keys of several types for
one host, trailing comments, and malformed lines), picks a host, a port and
the key the server shows, and sets the reader's verdict (known_hosts_dump)
beside OpenSSH's:

  - ssh-keygen -F NAME -f FILE: the lines that name the host, compared on
    the well-formed lines;
  - ssh -o StrictHostKeyChecking=yes against a real sshd on 127.0.0.1 that
    holds a key of every type, HostKeyAlgorithms choosing the one it shows
    and HostKeyAlias the name looked up: connected (turned away at
    authentication, as no login is offered) is known, "No ... host key is
    known" unknown, "HAS CHANGED" changed, "REVOKED" revoked.

The reader may refuse where ssh would not, with a line that it names and the
generator made malformed (or a file it cannot read): it fails closed there.
Anything else that differs fails and prints the files, the host and the key.

  known_hosts_differential.py DUMP [--seed N] [--seconds S] [--count N]
                              [--keep-going]

Seeded, so a failure is repeated by its seed; bounded by time and count and
never failed by time. Skipped (77) without ssh, ssh-keygen, sshd or root.
"""

import argparse
import base64
import ctypes
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SSHD = "/usr/sbin/sshd"
# (key type in a file, name HostKeyAlgorithms gives it, ssh-keygen arguments)
TYPES = [
    ("ssh-ed25519", "ssh-ed25519", ["-t", "ed25519"]),
    ("ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", ["-t", "ecdsa", "-b", "256"]),
    ("ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384", ["-t", "ecdsa", "-b", "384"]),
    ("ssh-rsa", "rsa-sha2-512", ["-t", "rsa", "-b", "2048"]),
]
HOSTS = ["r1", "R1", "router-7.lan", "Router-7.LAN", "127.0.0.1", "10.0.0.5", "::1",
         "fe80::1", "host.example"]
PORTS = [22, 22, 2222, 22022]
OTHER_NAMES = ["r2", "router-8.lan", "10.0.0.6", "::2", "127.0.0.2", "[r1]:2223", "r11"]
PATTERNS = ["r?", "r*", "*", "*.lan", "[r1]:*", "[*]:2222", "127.0.0.?", "::*", "*:*",
            "10.0.0.*", "ROUTER-?.LAN", "[*]:22", "?", "*1", "[::1]:*", "*.example", "[r?]:22022"]


def name_for(host, port):
    """The name OpenSSH looks up: lower case, [host]:port for a port not 22."""
    host = host.lower()
    return host if port == 22 else "[%s]:%d" % (host, port)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Keys:
    """The server's key of every type and another key of every type."""

    def __init__(self, folder):
        self.served = {}
        self.other = {}
        self.paths = {}
        for kind, _, args in TYPES:
            for role in ("served", "other"):
                path = os.path.join(folder, "%s_%s" % (role, kind))
                subprocess.run(["ssh-keygen", "-q", "-N", "", "-C", "", "-f", path] + args,
                               check=True, stdin=subprocess.DEVNULL)
                with open(path + ".pub") as f:
                    fields = f.read().split()
                getattr(self, role)[kind] = fields[1]
                if role == "served":
                    self.paths[kind] = path


class Case:
    """One generated pair of files, with the lines the generator made
    malformed, the host, the port and the type of key shown."""

    def __init__(self):
        self.files = []        # [(path, text)]
        self.malformed = []    # per file: set of line numbers
        self.unreadable = set()  # paths of files that are not readable


class Generator:
    def __init__(self, rng, keys, folder):
        self.rng = rng
        self.keys = keys
        self.folder = folder
        self.hashes = {}

    def host_entry(self, host, port):
        r = self.rng
        choice = r.random()
        if choice < 0.35:
            name = name_for(host, port)
            # Case as written by hand, the port spelled out or another one.
            variant = r.random()
            if variant < 0.25:
                name = name.upper()
            elif variant < 0.4 and port == 22:
                name = "[%s]:22" % host.lower()
            elif variant < 0.5:
                name = "[%s]:%d" % (host.lower(), r.choice([2222, 2223, 22]))
            return name
        if choice < 0.55:
            return r.choice(OTHER_NAMES)
        return r.choice(PATTERNS)

    def hosts_field(self, host, port):
        r = self.rng
        entries = []
        for _ in range(r.choice([1, 1, 1, 2, 3])):
            entry = self.host_entry(host, port)
            if r.random() < 0.15:
                entry = "!" + entry
            entries.append(entry)
        # Empty names in the list match no host.
        if r.random() < 0.05:
            entries.insert(r.randrange(len(entries) + 1), "")
        return ",".join(entries)

    def key_field(self, shown, badOk):
        """The type and key of a line, and whether they are well formed."""
        r = self.rng
        kind = shown if r.random() < 0.6 else r.choice(TYPES)[0]
        choice = r.random()
        if choice < 0.5 or (not badOk and choice < 0.75):
            return kind + " " + self.keys.served[kind], True
        if choice < 0.8 or not badOk:
            return kind + " " + self.keys.other[kind], True
        bad = r.choice(["base64", "type", "mismatch", "nokey", "truncated", "nothing"])
        if bad == "base64":
            return kind + " AAAA@@@" + self.keys.served[kind][8:20], False
        if bad == "type":
            return "ssh-unknown " + self.keys.served[kind], False
        if bad == "mismatch":
            wrong = r.choice([t for t, _, _ in TYPES if t != kind])
            return wrong + " " + self.keys.served[kind], False
        if bad == "nokey":
            return kind, False
        if bad == "truncated":
            return kind + " " + self.keys.served[kind][:-6], False
        return "", False

    def hashed(self, names):
        """Hashed names made by ssh-keygen -H, one for each name; a few
        salts of each list are kept, as every run of ssh-keygen costs."""
        made = self.hashes.setdefault(names, [])
        if len(made) >= 3:
            return self.rng.choice(made)
        path = os.path.join(self.folder, "to_hash")
        with open(path, "w") as f:
            f.write(names + " " + TYPES[0][0] + " " + self.keys.other[TYPES[0][0]] + "\n")
        subprocess.run(["ssh-keygen", "-H", "-f", path], check=True, stdin=subprocess.DEVNULL,
                       capture_output=True)
        with open(path) as f:
            made.append([line.split()[0] for line in f if line.strip()])
        return made[-1]

    def wrong_hash(self):
        r = self.rng
        salt = base64.b64encode(bytes(r.randrange(256) for _ in range(20))).decode()
        digest = base64.b64encode(bytes(r.randrange(256) for _ in range(20))).decode()
        # A hash of no name: well formed. The others cannot be read.
        return r.choice([("|1|%s|%s" % (salt, digest), True), ("|1|%s" % salt, False),
                         ("|1|%s|%s" % (salt, digest[:-4]), False),
                         ("|2|%s|%s" % (salt, digest), False),
                         ("|1|not*base64|%s" % digest, False)])

    def file_text(self, host, port, shown):
        """Lines of one file and the numbers of the malformed ones."""
        r = self.rng
        lines = []
        malformed = set()
        # Most files are well formed, so that most verdicts are ssh's.
        badOk = r.random() < 0.35
        for _ in range(r.randint(1, 7)):
            choice = r.random()
            if choice < 0.08:
                lines.append(r.choice(["", "   ", "\t"]))
                continue
            if choice < 0.14:
                lines.append(r.choice(["# routers", "  # indented", "#r1 ssh-ed25519 x"]))
                continue
            good = True
            hosts = self.hosts_field(host, port)
            if r.random() < 0.2:
                # ssh-keygen -H hashes plain names, one line each.
                plain = [h for h in hosts.split(",") if h and not re.search(r"[*?!]", h)]
                if plain:
                    hosts = r.choice(self.hashed(",".join(plain)))
            elif r.random() < 0.06:
                wrong, wellFormed = self.wrong_hash()
                if wellFormed or badOk:
                    hosts, good = wrong, wellFormed
            key, keyGood = self.key_field(shown, badOk)
            good = good and keyGood
            marker = ""
            m = r.random()
            if m < 0.12:
                marker = r.choice(["@revoked ", "@revoked ", "@revoked\t"])
            elif m < 0.2:
                marker = r.choice(["@cert-authority ", "@cert-authority ", "@cert-authority\t"])
            elif m < 0.22 and badOk:
                marker, good = r.choice(["@trusted ", "@REVOKED ", "@"]), False
            lead = r.choice(["", "", "", " ", "\t", "  \t"])
            gap = r.choice([" ", " ", "\t", " \t "])
            line = lead + marker + hosts + gap + key.replace(" ", gap)
            if r.random() < 0.15:
                line += r.choice([" # router one", "\t#note", " comment"])
            if r.random() < 0.04 and badOk:
                line = lead + marker + hosts
                good = False
            # ssh ends a marker at the line's first space, and at a TAB only
            # on a line without spaces: else the line is skipped.
            if marker.endswith("\t") and " " in line.lstrip(" \t"):
                good = False
            lines.append(line)
            if not good:
                malformed.add(len(lines))
        end = "\r\n" if r.random() < 0.25 else "\n"
        text = end.join(lines)
        # A byte order mark belongs to the first name, as ssh reads it.
        if r.random() < 0.03:
            text = "\ufeff" + text
        if r.random() < 0.9:
            text += end
        return text, malformed

    def case(self, host, port, shown):
        r = self.rng
        case = Case()
        count = 2 if r.random() < 0.3 else 1
        for i in range(count):
            path = os.path.join(self.folder, "known_hosts" if i == 0 else "ssh_known_hosts")
            if os.path.isdir(path):
                os.rmdir(path)
            elif os.path.exists(path):
                os.unlink(path)
            if r.random() < 0.03:
                os.mkdir(path)
                case.files.append((path, None))
                case.malformed.append(set())
                case.unreadable.add(path)
                continue
            text, malformed = self.file_text(host, port, shown)
            with open(path, "w", newline="") as f:
                f.write(text)
            case.files.append((path, text))
            case.malformed.append(malformed)
        return case


def reader_verdict(dump, case, host, port, keyPath):
    run = subprocess.run([dump, host, str(port), keyPath + ".pub"] +
                         [path for path, _ in case.files],
                         capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        return None, run.stderr
    out = {"names": {}}
    for line in run.stdout.splitlines():
        key, _, value = line.partition(" ")
        if key == "names":
            path, _, numbers = value.partition(" ")
            out["names"][path] = {int(n) for n in numbers.split()}
        elif key == "where":
            path, _, number = value.rpartition(" ")
            out["where"] = (path, int(number))
        else:
            out[key] = value
    return out, run.stderr


def keygen_names(case, host, port):
    """The lines ssh-keygen -F finds for the host, per readable file."""
    names = {}
    for path, text in case.files:
        if text is None:
            continue
        run = subprocess.run(["ssh-keygen", "-F", name_for(host, port), "-f", path],
                             capture_output=True, text=True, timeout=30)
        names[path] = {int(n) for n in re.findall(r"^# Host .* found: line (\d+)", run.stdout,
                                                  re.M)}
    return names


def ssh_verdict(case, host, port, algorithm, sshdPort, home):
    files = [path for path, _ in case.files]
    argv = ["ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
            "-o", "UserKnownHostsFile=" + files[0],
            "-o", "GlobalKnownHostsFile=" + (files[1] if len(files) > 1 else "/dev/null"),
            "-o", "CheckHostIP=no", "-o", "HostKeyAlgorithms=" + algorithm,
            "-o", "KexAlgorithms=curve25519-sha256",
            "-o", "HostKeyAlias=" + name_for(host, port), "-o", "IdentityFile=" + home + "/none",
            "-o", "IdentitiesOnly=yes", "-o", "PasswordAuthentication=no",
            "-o", "ConnectTimeout=20", "-p", str(sshdPort), "nobody@127.0.0.1", "true"]
    run = subprocess.run(argv, capture_output=True, text=True, timeout=60,
                         stdin=subprocess.DEVNULL, env=dict(os.environ, HOME=home))
    said = run.stderr
    if "REVOKED HOST KEY" in said:
        return "revoked", said
    if "REMOTE HOST IDENTIFICATION HAS CHANGED" in said:
        return "changed", said
    if re.search(r"No \S+ host key is known for", said):
        return "unknown", said
    if "Permission denied" in said:
        return "known", said
    return "error", said


def judge(case, ours, ssh, keygen):
    """None when the reader agrees with OpenSSH, else what differs."""
    verdict = ours["verdict"]
    path, line = ours.get("where", ("", 0))
    # Names are compared on the well-formed lines of readable files.
    for index, (file, text) in enumerate(case.files):
        if text is None:
            continue
        good = lambda numbers: {n for n in numbers if n not in case.malformed[index]}
        mine = good(ours["names"].get(file, set()))
        theirs = good(keygen.get(file, set()))
        if mine != theirs:
            return "lines naming the host in %s: ssh-keygen -F %s, reader %s" % (
                os.path.basename(file), sorted(theirs), sorted(mine))
    if verdict == "unreadable":
        index = [p for p, _ in case.files].index(path) if path else -1
        if path in case.unreadable and line == 0:
            return None
        if index >= 0 and line in case.malformed[index]:
            return None
        return "the reader refuses a well-formed line (%s line %d); ssh: %s" % (
            os.path.basename(path), line, ssh)
    # The deciding line is one that ssh-keygen finds for the host too.
    if verdict != "unknown" and line not in keygen.get(path, set()):
        return "the reader's %s line %s:%d is not one ssh-keygen -F finds" % (
            verdict, os.path.basename(path), line)
    expected = {"known": {"known"}, "unknown": {"unknown"}, "changed": {"changed"},
                "other-type": {"changed"}, "revoked": {"revoked"},
                # Certificates are not verified: refused where ssh has no
                # plain key of the host.
                "cert-authority": {"unknown", "changed"}}.get(verdict, set())
    if ssh not in expected:
        return "reader %s (%s line %d), ssh %s" % (verdict, os.path.basename(path), line, ssh)
    return None


def die_with_parent():
    """In the child: sshd ends with this script, even when a time limit
    kills the script (PR_SET_PDEATHSIG)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


def start_sshd(folder, keys):
    os.makedirs("/run/sshd", exist_ok=True)
    port = free_port()
    config = os.path.join(folder, "sshd_config")
    with open(config, "w") as f:
        f.write("ListenAddress 127.0.0.1:%d\n" % port)
        for kind, _, _ in TYPES:
            f.write("HostKey %s\n" % keys.paths[kind])
        f.write("PidFile %s/sshd.pid\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nAuthorizedKeysFile none\nMaxStartups 100\n"
                "LogLevel ERROR\n" % folder)
    process = subprocess.Popen([SSHD, "-D", "-f", config, "-E", folder + "/sshd.log"],
                               stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.settimeout(5)
                if s.recv(4).startswith(b"SSH-"):
                    return process, port
        except OSError:
            time.sleep(0.1)
    process.kill()
    raise RuntimeError("sshd did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dump")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--keep-going", action="store_true")
    args = parser.parse_args()
    if not all(shutil.which(p) for p in ("ssh", "ssh-keygen")) or not os.access(SSHD, os.X_OK):
        print("ssh, ssh-keygen or sshd is not installed: skipped")
        return 77
    if os.geteuid() != 0:
        print("sshd runs as root only: skipped")
        return 77
    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="swk_known_hosts_")
    home = os.path.join(folder, "home")
    os.makedirs(home)
    sshd = None
    compared = 0
    failures = 0
    tally = {}
    try:
        keys = Keys(folder)
        sshd, sshdPort = start_sshd(folder, keys)
        # Time runs from here: making the keys and starting sshd may be slow
        # on a loaded machine and is not part of the bound.
        deadline = time.monotonic() + args.seconds
        generator = Generator(rng, keys, os.path.join(folder, "case"))
        os.makedirs(generator.folder)
        while compared < args.count and time.monotonic() < deadline:
            host = rng.choice(HOSTS)
            port = rng.choice(PORTS)
            kind, algorithm, _ = rng.choice(TYPES)
            case = generator.case(host, port, kind)
            ours, oursSays = reader_verdict(args.dump, case, host, port, keys.paths[kind])
            keygen = keygen_names(case, host, port)
            ssh, sshSays = ssh_verdict(case, host, port, algorithm, sshdPort, home)
            compared += 1
            if ours is None:
                problem = "the reader failed: " + oursSays.strip()
            elif ssh == "error":
                problem = "ssh gave no verdict"
            else:
                problem = judge(case, ours, ssh, keygen)
                key = "%s/%s" % (ours["verdict"], ssh)
                tally[key] = tally.get(key, 0) + 1
            if problem is None:
                continue
            failures += 1
            print("--- difference (seed %d, case %d): host %s port %d, shown %s" %
                  (args.seed, compared, host, port, kind))
            print(problem)
            print("ssh says: " + sshSays.strip().replace("\n", " | ")[-600:])
            if ours is not None:
                print("reader says: %s %s: %s" % (ours["verdict"], ours.get("where"),
                                                 ours.get("reason", "")))
            for (path, text), malformed in zip(case.files, case.malformed):
                print("%s (malformed lines %s):" % (os.path.basename(path), sorted(malformed)))
                print("  (a folder)" if text is None else
                      "\n".join("  %2d| %r" % (i + 1, l)
                                for i, l in enumerate(text.split("\n"))))
            if not args.keep_going:
                break
    finally:
        if sshd is not None:
            sshd.terminate()
            sshd.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print("compared %d generated cases, %d differences; reader/ssh verdicts: %s" %
          (compared, failures, ", ".join("%s %d" % kv for kv in sorted(tally.items()))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
