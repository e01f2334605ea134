"""`cmake --install` into a temporary prefix, then the installed tool used from
outside the tree as a user would: zarnsp --version, a render of FLAC, the
manual page through man, the bash and zsh completion, the Python module on
the prefix's site-packages, a program built with pkg-config against the
installed headers, and the GNU parallel examples of docs/BATCH.md as written.

Run by ctest (ZARNSP_BUILD_DIR, CMAKE_COMMAND and ZARNSP_PYTHON_SITE set).
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["ZARNSP_BUILD_DIR"]
SOURCE = os.environ["ZARNSP_SOURCE_DIR"]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
SITE = os.environ.get("ZARNSP_PYTHON_SITE", "")
# The environment the Python module needs in this build (a sanitizer runtime).
PYTHON_ENV = dict(v.split("=", 1) for v in os.environ.get("ZARNSP_PYTHON_ENV", "").split("|") if "=" in v)


def run(args, cwd, env=None, shell=False, check=True):
    r = subprocess.run(args, cwd=cwd, env=env, shell=shell, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"{args} exited {r.returncode}:\n{r.stdout}\n{r.stderr}")
    return r


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        # Used from a folder that is neither the source nor the build tree.
        cls.work = os.path.join(cls.tmp.name, "work")
        os.mkdir(cls.work)
        run([CMAKE, "--install", BUILD, "--prefix", cls.prefix], cwd=cls.work)
        cls.zarnsp = os.path.join(cls.prefix, "bin", "zarnsp")
        cls.env = dict(os.environ, PATH=os.path.join(cls.prefix, "bin") + os.pathsep + os.environ["PATH"])
        # A 24-bit FLAC with tags, as an archive holds it.
        cls.flac = os.path.join(cls.work, "side-a.flac")
        run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "24", cls.flac, "synth", "1", "sine", "440",
             "sine", "660", "gain", "-6"], cwd=cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_version_names_the_commit_and_the_libraries(self):
        out = run([self.zarnsp, "--version"], cwd=self.work).stdout
        for word in ["zarnsp ", "commit ", "FFTW ", "libsoxr ", "libsndfile ", "Qt "]:
            self.assertIn(word, out)

    def test_renders_flac_keeping_its_width(self):
        out = os.path.join(self.work, "side-a-clean.flac")
        run([self.zarnsp, "render", "declick", self.flac, out, "--quiet"], cwd=self.work)
        self.assertEqual(run(["soxi", "-b", out], cwd=self.work).stdout.strip(), "24")
        self.assertEqual(run(["soxi", "-s", out], cwd=self.work).stdout.strip(), "44100")

    @unittest.skipIf(shutil.which("man") is None, "man is not installed")
    def test_manual_page(self):
        page = os.path.join(self.prefix, "share", "man", "man1", "zarnsp.1")
        r = run(["man", "-l", page], cwd=self.work, env=dict(self.env, MANPAGER="cat", MANWIDTH="100"))
        text = re.sub(".\b", "", r.stdout)
        for word in ["SYNOPSIS", "zarnsp render", "declick", "harmonics", "EXIT STATUS", "--version"]:
            self.assertIn(word, text)

    def test_bash_completion(self):
        script = os.path.join(self.prefix, "share", "bash-completion", "completions", "zarnsp")
        cases = [("zarnsp re", "record render"), ("zarnsp render de", "declick dehiss dehum devocal"),
                 ("zarnsp render dehum a.wav b.wav harmonics=", "harmonics=all harmonics=even harmonics=odd"),
                 ("zarnsp render a.wav b.wav fade + rev", "reverb"), ("zarnsp help pi", "pitch")]
        for line, want in cases:
            with self.subTest(line=line):
                words = line.split(" ")
                if line.endswith(" "):
                    words.append("")
                program = (f"source {script}; COMP_WORDS=({' '.join(words)}); COMP_CWORD={len(words) - 1}; "
                           "_zarnsp; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '")
                got = run(["bash", "-c", program], cwd=self.work).stdout.split()
                self.assertEqual(" ".join(got), want)

    @unittest.skipIf(shutil.which("zsh") is None, "zsh is not installed")
    def test_zsh_completion(self):
        function = os.path.join(self.prefix, "share", "zsh", "site-functions", "_zarnsp")
        # compinit finds it on fpath; the completion's calls are recorded by stand-ins.
        program = (f"fpath=({os.path.dirname(function)} $fpath); autoload -U compinit; compinit -u -D; "
                   "print comp=$_comps[zarnsp]; "
                   "compadd() { print -r -- \"compadd $*\"; }; _describe() { :; }; _files() { :; }; "
                   "compset() { PREFIX=${PREFIX#*=}; }; autoload -Uz _zarnsp; "
                   "words=(zarnsp render dehum a.wav b.wav harmonics=); CURRENT=6; PREFIX=harmonics=; _zarnsp")
        out = run(["zsh", "-f", "-c", program], cwd=self.work).stdout
        self.assertIn("comp=_zarnsp", out)
        self.assertIn("compadd -- odd even all", out)

    @unittest.skipIf(not SITE, "the Python module is not built")
    def test_python_module_from_the_prefix(self):
        env = dict(self.env, **PYTHON_ENV, PYTHONPATH=os.path.join(self.prefix, SITE))
        code = ("import zarnsp, numpy as np; print(zarnsp.__file__); "
                "x = np.zeros((100, 2), np.int16); print(zarnsp.render('passthrough', x, 44100).shape); "
                f"y, r = zarnsp.read({self.flac!r}); print(y.shape, r)")
        out = run(["/usr/bin/python3", "-c", code], cwd=self.work, env=env).stdout.splitlines()
        self.assertTrue(out[0].startswith(self.prefix), out)
        self.assertEqual(out[1:], ["(100, 2)", "(44100, 2) 44100"])

    def test_program_built_with_pkg_config(self):
        source = os.path.join(self.work, "probe.cpp")
        with open(source, "w") as f:
            f.write('#include "runner/RunProcessor.h"\n#include "platform/wavefile/WaveFile.h"\n'
                    "int main() { return CWaveFile::GetTempName().IsEmpty() ? 1 : RUN_COMPLETED; }\n")
        env = dict(self.env, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "zarnsp"], cwd=self.work, env=env).stdout.split()
        program = os.path.join(self.work, "probe")
        run(["c++", source, *flags, "-o", program], cwd=self.work, env=env)
        # A sanitizer build's library wants its runtime first, as the Python module does.
        run([program], cwd=self.work, env=dict(env, **PYTHON_ENV, LD_LIBRARY_PATH=os.path.join(self.prefix, "lib")))

    @unittest.skipIf(shutil.which("parallel") is None, "GNU parallel is not installed")
    def test_gnu_parallel_examples_of_the_batch_guide(self):
        with open(os.path.join(SOURCE, "docs", "BATCH.md")) as f:
            guide = f.read()
        section = guide[guide.index("### GNU parallel"):]
        block = section[section.index("```sh") + 5:section.index("```", section.index("```sh") + 5)]
        root = os.path.join(self.work, "archive")
        tapes = os.path.join(root, "tapes")
        for sub in ["a", "b"]:
            os.makedirs(os.path.join(tapes, sub))
            for k in range(3):
                run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", os.path.join(tapes, sub, f"s{k}.wav"),
                     "synth", "0.2", "sine", "300"], cwd=self.work)
        run(["cp", self.flac, os.path.join(tapes, "a")], cwd=self.work)
        os.makedirs(os.path.join(root, "reports"))
        # The block as written, with /archive moved into the test's folder.
        run(["bash", "-euo", "pipefail", "-c", block.replace("/archive", root)], cwd=self.work, env=self.env)
        made = sorted(os.path.relpath(os.path.join(d, n), os.path.join(root, "restored"))
                      for d, _, names in os.walk(os.path.join(root, "restored")) for n in names if n[0] != ".")
        self.assertEqual(made, ["a/s0.wav", "a/s1.wav", "a/s2.wav", "a/side-a.flac", "b/s0.wav", "b/s1.wav",
                                "b/s2.wav"])
        self.assertTrue(os.listdir(os.path.join(root, "reports")))


if __name__ == "__main__":
    unittest.main()
