#!/usr/bin/env python3
"""The shell completions, run by real shells: bash sources its script and calls the function
with COMP_WORDS and COMP_CWORD; zsh completes a typed line in an interactive `zsh -f` on a
pseudo terminal, where a function of the program's name prints the words it then gets.

Usage: CompletionTest.py PROGRAM SOURCE_DIR
"""
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM, SOURCE = os.path.abspath(sys.argv[1]), sys.argv[2]
SCRIPTS = os.path.join(SOURCE, "packaging", "completion")
BASH_SCRIPT = os.path.join(SCRIPTS, "varnholt-tcp-socket.bash")
ZSH_SCRIPT = os.path.join(SCRIPTS, "_varnholt-tcp-socket")
DEADLINE = 60  # seconds; generous, for a loaded machine

# The typed words (the last one being completed), what bash offers, what zsh makes of the
# word when the candidates are unique.
CASES = [
    (["--mo"], ["--mode"], "--mode"),
    (["--mode", ""], ["normal", "prefixed", "telnet"], None),
    (["--mode", "te"], ["telnet"], "--mode telnet"),
    (["--format", "js"], ["jsonl"], "--format jsonl"),
    (["--format", ""], ["text", "jsonl"], None),
    (["--tls-min", ""], ["1.2", "1.3"], None),
    (["--frame", "fi"], ["fixed:"], "--frame fixed:"),
    (["--frame", ""], ["len:", "delim:", "delim:hex:", "fixed:", "none"], None),
    (["--replay-s"], ["--replay-speed"], "--replay-speed"),
    (["--replay", "rec"], ["recorded.jsonl"], "--replay recorded.jsonl"),
    (["--record", "rec"], ["recorded.jsonl"], "--record recorded.jsonl"),
    (["--log-file", "rec"], ["recorded.jsonl"], "--log-file recorded.jsonl"),
    (["--tls-cert", "rec"], ["recorded.jsonl"], "--tls-cert recorded.jsonl"),
    (["--port", ""], [], None),
]


def BashCandidates(words, cwd):
    command = ('source "$1"; shift; COMP_WORDS=(varnholt-tcp-socket "$@"); COMP_CWORD=$#; '
               '_varnholt_tcp_socket; printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", command, "bash", BASH_SCRIPT, *words],
                            capture_output=True, text=True, timeout=DEADLINE, cwd=cwd)
    if result.returncode != 0:
        raise AssertionError("bash failed: " + result.stderr)
    return [word for word in result.stdout.split("\n") if word]


class Zsh:
    """An interactive zsh -f with the completion system and the program's script."""

    def __init__(self, cwd):
        self.Pid, self.Fd = pty.fork()
        if self.Pid == 0:
            os.chdir(cwd)
            os.execvpe("zsh", ["zsh", "-f", "-i"], {"TERM": "dumb", "PATH": os.environ["PATH"], "HOME": cwd})
        self.Out = b""
        # The markers are built when printed, so that the echo of the typed text never matches.
        self.Send("unset zle_bracketed_paste; PROMPT_EOL_MARK=''; PS1='> '; fpath=(%s $fpath); "
                  "autoload -Uz compinit; compinit -u -D; zstyle ':completion:*' menu no\n" % SCRIPTS)
        self.Send('varnholt-tcp-socket() { print -r -- "W${:-}ORDS<$*>" }\n')
        self.Send("print SET${:-}UP\n")
        if not self.ReadUntil(rb"SETUP"):
            raise AssertionError("zsh did not start: %r" % self.Out)

    def Send(self, text):
        os.write(self.Fd, text.encode())

    def ReadUntil(self, pattern):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            found = re.search(pattern, self.Out)
            if found:
                self.Out = self.Out[found.end():]
                return found
            ready, _, _ = select.select([self.Fd], [], [], 0.5)
            if ready:
                try:
                    self.Out += os.read(self.Fd, 65536)
                except OSError:
                    return None
        return None

    def Complete(self, words):
        # zle takes the TAB, completes, then runs the line at its line feed.
        self.Send("varnholt-tcp-socket " + " ".join(words) + "\t\n")
        found = self.ReadUntil(rb"WORDS<([^>]*)>")
        return found.group(1).decode() if found else None

    def Close(self):
        try:
            self.Send("exit\n")
        finally:
            os.close(self.Fd)
            os.waitpid(self.Pid, 0)


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.Temp = tempfile.TemporaryDirectory(prefix="completion-test-")
        open(os.path.join(cls.Temp.name, "recorded.jsonl"), "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.Temp.cleanup()

    def test_bash_offers_the_options_values_and_files(self):
        for words, offered, _ in CASES:
            with self.subTest(words=words):
                self.assertEqual(sorted(BashCandidates(words, self.Temp.name)), sorted(offered))

    def test_zsh_completes_the_options_values_and_files(self):
        zsh = Zsh(self.Temp.name)
        try:
            for words, _, completed in CASES:
                if completed is None:
                    continue
                with self.subTest(words=words):
                    self.assertEqual(zsh.Complete(words), completed)
        finally:
            zsh.Close()

    def test_every_option_of_the_help_is_in_both_scripts(self):
        help_text = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True, timeout=DEADLINE,
                                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
        options = set(re.findall(r"^\s+((?:-[-\w]+)(?:, -[-\w]+)*)", help_text, re.M))
        names = {name for group in options for name in group.split(", ")}
        self.assertIn("--replay", names)
        self.assertIn("-4", names)
        for script in (BASH_SCRIPT, ZSH_SCRIPT):
            with open(script) as file:
                text = file.read()
            missing = [name for name in sorted(names) if not re.search(r"(?<![-\w])" + re.escape(name) + r"(?![-\w])", text)]
            with self.subTest(script=os.path.basename(script)):
                self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
