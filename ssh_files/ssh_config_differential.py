#!/usr/bin/env python3
"""The configuration reader judged by OpenSSH itself.

Generates client configurations from the grammar of ssh_config(5) (Host and
Match criteria with negation, case, commas and quotes; Include with globs and
loose permissions; tokens and ${VARIABLES}; quoting and escapes; "=";
repeated and extra arguments; algorithm lists with + - ^ and unknown names;
the keywords that decide the host, the port, the user, the known_hosts files,
the methods and the host key policy), and compares, for each, what
`ssh -G -F CONFIG` prints with what the reader resolves (ssh_config_dump): a
difference fails and prints the configuration that shows it.

  ssh_config_differential.py DUMP [--seed N] [--seconds S] [--count N]
                             [--keep-going]

Seeded, so a failure is repeated by its seed; bounded by time and count.
"""

import argparse
import os
import pwd
import random
import shutil
import subprocess
import sys
import tempfile
import time

HOSTS = ["r1", "R1", "router-7", "127.0.0.1", "r1.lan"]
USERS = [None, "admin", "Admin", "bob"]
PORTS = [None, "2222"]

HOST_PATTERNS = ["r1", "R1", "r*", "'r1'", '"r1"', "x,r1", "!r1", "*", "r?", "127.0.0.1",
                 "!x", "zz", "router-*", "*.lan", "r1\\ x", "!*"]
LIST_PATTERNS = ["r1", "R1", "r*", "x,r1", "!r1,*", "127.0.0.1", "*.LAN", "zz", "!zz,r*",
                 "ROUTER-*", "*"]
USER_PATTERNS = ["admin", "Admin", "a*", "!bob,*", "bob", "root", "ROOT", "r*"]
EXEC_COMMANDS = ['"true"', '"false"', 'true', '"test %h = r1"', '"test %n = R1"',
                 '"test %p = 2222"', '"test %r = admin"', '"test %u = %u"',
                 '"exit 3"', '"test -n \'%C\'"', '"test %k = r1"', '"test %l = %L"']
BAD_EXEC_COMMANDS = ['"echo %j"', '"echo %T"', '"unclosed']
TOKEN_PATHS = ["%d/kh", "/tmp/kh_%h", "/tmp/kh_%k", "/tmp/kh_%p_%r", "/tmp/kh_%n", "/tmp/kh_%l",
               "/tmp/kh_%L", "/tmp/kh_%i", "/tmp/kh_%u", "/tmp/kh_%C", "/tmp/kh_%%",
               "~/kh_x", "${KH_DIR}/kh", "'/tmp/my kh'", '"/tmp/my kh"', "/tmp/my\\ kh", "none",
               "/tmp/a /tmp/b", "/tmp/q\\'x", '/tmp/"a b"c']
ALGORITHMS = {
    "Ciphers": ["aes128-ctr", "+aes128-cbc", "-aes*", "^aes256-ctr", "-bogus"],
    "MACs": ["hmac-sha1", "+hmac-sha1", "^hmac-sha2-256", "-hmac-*"],
    "KexAlgorithms": ["+diffie-hellman-group1-sha1", "curve25519-sha256", "-diffie*"],
    "HostKeyAlgorithms": ["+ssh-rsa", "ssh-ed25519", "ssh-rsa*", "^ssh-rsa"],
    "PubkeyAcceptedAlgorithms": ["+ssh-rsa", "ssh-ed25519", "-rsa*"],
}
BAD_ALGORITHMS = {
    "Ciphers": ["bogus", "aes128-ctr,bogus", "+bogus", "AES128-CTR", '""'],
    "MACs": ["hmac-bogus"],
    "KexAlgorithms": ["bogus-kex"],
    "HostKeyAlgorithms": ["bogus-key"],
    "PubkeyAcceptedAlgorithms": ["nope-key"],
}
# Values ssh takes; BAD_OPTIONS holds values it refuses, drawn less often so
# that most configurations get as far as their values.
OPTIONS = {
    "HostName": ["127.0.0.1", "%h.lan", "R1", "%%x", "${HOME}", "Router-7"],
    "User": ["admin", "Admin", "%u", "bob"],
    "Port": ["2200", "2222"],
    "UserKnownHostsFile": TOKEN_PATHS,
    "GlobalKnownHostsFile": ["/tmp/g_%h", "${HOME}/g", "/tmp/g1 /tmp/g2", "none"],
    "StrictHostKeyChecking": ["yes", "no", "ask", "accept-new", "off", "Yes"],
    "PasswordAuthentication": ["no", "yes", "No"],
    "KbdInteractiveAuthentication": ["no", "yes"],
    "ChallengeResponseAuthentication": ["no"],
    "BatchMode": ["yes", "no"],
    "NumberOfPasswordPrompts": ["0", "2"],
    "PreferredAuthentications": ["password", "Password,Keyboard-Interactive", "publickey",
                                 "keyboard-interactive,password", "publickey,password"],
    "PubkeyAuthentication": ["no", "yes", "unbound"],
    "HostKeyAlias": ["Router1", "alias"],
    "ConnectTimeout": ["5", "5s", "1m5s", "none", "2W"],
    "RSAAuthentication": ["yes"],
    "IPQoS": ["lowdelay", "af21 cs1", "ef"],
    "ControlPersist": ["yes", "10m"],
}
BAD_OPTIONS = {
    "HostName": ["%p", "r1 extra"],
    "User": ["a b"],
    "Port": ["0", "x", "65536", "22 23"],
    "UserKnownHostsFile": ["${KH_UNSET_X}/kh", "/tmp/kh_%j", "/tmp/kh_%T", "none /tmp/x",
                           "'/tmp/open"],
    "StrictHostKeyChecking": ["no yes", "bogus"],
    "PasswordAuthentication": ["maybe"],
    "NumberOfPasswordPrompts": ["-1"],
    "HostKeyAlias": ["a b"],
    "ConnectTimeout": ["x", "5x"],
    "IPQoS": ["bogus"],
    "ControlPersist": ["bogus", "No"],
}
KEYWORD_SPELLINGS = lambda k: [k, k.lower(), k.upper()]


def quote_words(words):
    return " ".join(words)


class Generator:
    def __init__(self, rng, folder):
        self.rng = rng
        self.folder = folder
        self.files = 0

    def option_line(self):
        r = self.rng
        bad = r.random() < 0.05
        if r.random() < 0.2:
            table = BAD_ALGORITHMS if bad else ALGORITHMS
        else:
            table = BAD_OPTIONS if bad else OPTIONS
        keyword = r.choice(list(table))
        value = r.choice(table[keyword])
        spelled = r.choice(KEYWORD_SPELLINGS(keyword))
        separator = r.choice([" ", "=", " = ", "\t"])
        comment = r.choice(["", "", "", " # note"])
        return " " + spelled + separator + value + comment

    def match_line(self):
        r = self.rng
        criteria = []
        for _ in range(r.choice([1, 1, 2, 3])):
            kind = r.choice(["host", "originalhost", "user", "localuser", "exec", "final",
                             "canonical", "all", "HOST", "Host", "exec"])
            negated = "!" if r.random() < 0.2 else ""
            if kind in ("final", "canonical", "all"):
                criteria.append(negated + kind)
            elif kind == "exec":
                commands = BAD_EXEC_COMMANDS if r.random() < 0.05 else EXEC_COMMANDS
                criteria.append(negated + "exec " + r.choice(commands))
            elif kind in ("user", "localuser"):
                criteria.append(negated + kind + " " + r.choice(USER_PATTERNS))
            else:
                criteria.append(negated + kind + " " + r.choice(LIST_PATTERNS))
        return "Match " + " ".join(criteria)

    def host_line(self):
        r = self.rng
        return "Host " + " ".join(r.choice(HOST_PATTERNS) for _ in range(r.choice([1, 1, 2])))

    def include_line(self, depth):
        r = self.rng
        name = "inc%d_%d.conf" % (self.files, depth)
        self.files += 1
        path = os.path.join(self.folder, name)
        with open(path, "w") as out:
            out.write(self.body(depth + 1, lines=r.randint(1, 4)))
        os.chmod(path, r.choice([0o644, 0o644, 0o600, 0o666, 0o664, 0o646]))
        pattern = r.choice([path, os.path.join(self.folder, "inc%d_*.conf" % (self.files - 1)),
                            os.path.join(self.folder, "nothing*.conf")])
        return "Include " + pattern

    def body(self, depth=0, lines=None):
        r = self.rng
        out = []
        for _ in range(lines if lines is not None else r.randint(2, 9)):
            choice = r.random()
            if choice < 0.18:
                out.append(self.host_line())
            elif choice < 0.33:
                out.append(self.match_line())
            elif choice < 0.38 and depth < 2:
                out.append(self.include_line(depth))
            else:
                out.append(self.option_line())
        return "\n".join(out) + "\n"


def ssh_values(config, host, user, port, env):
    """What ssh -G makes of it: a dict, or None when it refuses to run."""
    argv = ["ssh", "-G", "-F", config]
    if port:
        argv += ["-p", port]
    if user:
        argv += ["-l", user]
    argv.append(host)
    run = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         env=env, timeout=20)
    if run.returncode != 0:
        return None, run.stderr
    values = {}
    multi = {}
    for line in run.stdout.splitlines():
        key, _, value = line.partition(" ")
        multi.setdefault(key, []).append(value)
        values[key] = value
    prompts = int(values.get("numberofpasswordprompts", "3"))
    batch = values.get("batchmode") == "yes"
    preferred = values.get("preferredauthentications",
                           "gssapi-with-mic,publickey,keyboard-interactive,password").split(",")
    way = lambda switch, method: "yes" if (values.get(switch) == "yes" and not batch and
                                           prompts > 0 and method in preferred) else "no"
    timeout = values.get("connecttimeout", "none")
    return {
        "hostname": values.get("hostname"),
        "user": values.get("user"),
        "port": values.get("port"),
        "userknownhostsfile": values.get("userknownhostsfile"),
        "globalknownhostsfile": values.get("globalknownhostsfile"),
        "stricthostkeychecking": values.get("stricthostkeychecking"),
        "password": way("passwordauthentication", "password"),
        "keyboard-interactive": way("kbdinteractiveauthentication", "keyboard-interactive"),
        "pubkeyauthentication": "no" if values.get("pubkeyauthentication") in ("no", "false") or
                                "publickey" not in preferred else "yes",
        "hostkeyalias": values.get("hostkeyalias", ""),
        "connecttimeout": "0" if timeout == "none" else timeout,
    }, run.stderr


def reader_values(dump, config, host, user, port, env):
    run = subprocess.run([dump, config, host, user or "-", port or "-"], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, env=env, timeout=20)
    if run.returncode != 0:
        return None, run.stderr
    values = {}
    for line in run.stdout.splitlines():
        key, _, value = line.partition(" ")
        values[key] = value
    return values, run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dump")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--keep-going", action="store_true")
    args = parser.parse_args()
    if shutil.which("ssh") is None:
        print("ssh is not installed: skipped")
        return 77
    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="swk_differential_")
    entry = pwd.getpwuid(os.getuid())
    env = dict(os.environ)
    # ssh takes the home from the password database; the reader from HOME.
    env["HOME"] = entry.pw_dir
    env["KH_DIR"] = "/tmp/kh dir"
    env.pop("KH_UNSET_X", None)
    deadline = time.monotonic() + args.seconds
    compared = 0
    failures = 0
    refusedBoth = 0
    try:
        while compared < args.count and time.monotonic() < deadline:
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
            generator = Generator(rng, folder)
            # The program's own default for an unknown router (accept-new)
            # is not ssh's (ask): set where nothing else did, for both.
            text = generator.body() + "Host *\n StrictHostKeyChecking accept-new\n"
            config = os.path.join(folder, "config")
            with open(config, "w") as out:
                out.write(text)
            host = rng.choice(HOSTS)
            user = rng.choice(USERS)
            port = rng.choice(PORTS)
            ssh, sshSays = ssh_values(config, host, user, port, env)
            ours, oursSays = reader_values(args.dump, config, host, user, port, env)
            compared += 1
            problem = None
            if ssh is None and ours is None:
                refusedBoth += 1
                continue
            if ssh is None:
                problem = "ssh refuses it, the reader takes it"
            elif ours is None:
                # The reader may refuse what it does not build, with a reason.
                if "not supported" not in oursSays and "runs no command" not in oursSays:
                    problem = "the reader refuses what ssh takes"
            else:
                differing = [key for key in ssh if ssh[key] != ours.get(key)]
                if differing:
                    problem = "values differ: " + ", ".join(
                        "%s: ssh %r, reader %r" % (key, ssh[key], ours.get(key))
                        for key in differing)
            if problem is None:
                continue
            failures += 1
            print("--- difference (seed %d, case %d): ssh -G -F CONFIG%s%s %s" %
                  (args.seed, compared, " -p " + port if port else "",
                   " -l " + user if user else "", host))
            print(problem)
            print("ssh says: " + sshSays.strip().replace("\n", " | "))
            print("reader says: " + oursSays.strip().replace("\n", " | "))
            print("CONFIG:\n" + text)
            for name in sorted(os.listdir(folder)):
                if name != "config":
                    with open(os.path.join(folder, name)) as included:
                        print("%s (mode %o):\n%s" % (name, os.stat(os.path.join(
                            folder, name)).st_mode & 0o777, included.read()))
            if not args.keep_going:
                break
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("compared %d generated configurations (%d refused by both), %d differences" %
          (compared, refusedBoth, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
