"""The mutation runner on a tree of one file, with a build and a test run
that stand in for the real ones: what it reports for each kind of row, and
that neither the tree nor the copy is left mutated."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import mutate  # noqa: E402

SOURCE = "int Limit = 10;\nint Check(int Poll) { return Poll < Limit; }\n"


class FakeBuild:
    """Builds whatever does not contain BROKEN."""

    def __init__(self, tree, jobs):
        self.tree = Path(tree)
        self.dir = self.tree / "build"

    def configure(self):
        pass

    def build(self):
        text = (self.tree / "driver.c").read_text()
        return "BROKEN" not in text, "driver.c:1: error: BROKEN is not a type"


def fake_tests(tree, seen):
    """Fails a test on every change of Poll's comparison; raises Interrupted,
    as the runner's signal handler does, on a row that says INTERRUPT."""

    class FakeTests:
        def __init__(self, binary, jobs, scratch):
            self.timeout = None

        def run(self):
            text = (Path(tree) / "driver.c").read_text()
            seen.append(text)
            if "INTERRUPT" in text:
                raise mutate.Interrupted("SIGTERM")
            if "Poll < Limit" not in text:
                return ["Wait.StopsAtTheLimit"], []
            return [], []

    return FakeTests


class Fixture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        root = Path(self.folder.name)
        self.source = root / "source"
        self.work = root / "work"
        self.source.mkdir()
        (self.source / "driver.c").write_text(SOURCE)
        subprocess.run(["git", "init", "-q", str(self.source)], check=True)
        self.seen = []

    def tearDown(self):
        self.folder.cleanup()

    def table(self, text):
        path = Path(self.folder.name) / "table.ini"
        path.write_text(textwrap.dedent(text))
        return mutate.load_table(path)

    def run_rows(self, rows):
        return mutate.mutate_all(
            rows,
            self.source,
            self.work,
            2,
            log=lambda _: None,
            make_build=FakeBuild,
            make_tests=fake_tests(self.work / "tree", self.seen),
        )[0]


class Verdicts(Fixture):
    def test_each_kind_of_row(self):
        rows = self.table(
            """
            [killed]
            guarantee = Bounded waits
            file = driver.c
            from = Poll < Limit
            to = Poll <= Limit

            [survived]
            guarantee = Bounded waits
            file = driver.c
            from = int Limit = 10;
            to = int Limit = 11;

            [not-found]
            guarantee = Bounded waits
            file = driver.c
            from = Poll > Limit
            to = Poll >= Limit

            [not-unique]
            guarantee = Bounded waits
            file = driver.c
            from = Limit
            to = Bound

            [no-such-file]
            guarantee = Bounded waits
            file = other.c
            from = Poll
            to = Count

            [does-not-build]
            guarantee = Bounded waits
            file = driver.c
            from = int Check
            to = BROKEN Check
            """
        )
        outcomes = {o.mutation.name: o for o in self.run_rows(rows)}
        cases = [
            ("killed", "killed", ["Wait.StopsAtTheLimit"], ""),
            ("survived", "survived", [], ""),
            ("not-found", "error", [], "text not found in driver.c"),
            ("not-unique", "error", [], "occurs 2 times"),
            ("no-such-file", "error", [], "cannot read other.c"),
            ("does-not-build", "error", [], "does not build: driver.c:1: error"),
        ]
        for name, verdict, killers, detail in cases:
            with self.subTest(name):
                self.assertEqual(outcomes[name].verdict, verdict)
                self.assertEqual(outcomes[name].killers, killers)
                self.assertIn(detail, outcomes[name].detail)
        # Rows that cannot apply are not run at all: the baseline and the
        # three that apply.
        self.assertEqual(len(self.seen), 3)
        self.assertEqual((self.source / "driver.c").read_text(), SOURCE)
        self.assertEqual((self.work / "tree" / "driver.c").read_text(), SOURCE)

    def test_check_reports_a_row_that_does_not_apply(self):
        table = Path(self.folder.name) / "table.ini"
        table.write_text("[gone]\nguarantee = g\nfile = driver.c\nfrom = Poll > 0\nto = Poll > 1\n")
        status = mutate.main(["--check", "--table", str(table), "--source", str(self.source)])
        self.assertEqual(status, 2)


class TableErrors(unittest.TestCase):
    def test_malformed_rows_are_refused(self):
        cases = {
            "missing key": "[a]\nguarantee = g\nfile = f\nfrom = x\n",
            "unknown key": "[a]\nguarantee = g\nfile = f\nfrom = x\nto = y\nline = 3\n",
            "changes nothing": "[a]\nguarantee = g\nfile = f\nfrom = x\nto = x\n",
            "same name twice": "[a]\nguarantee = g\nfile = f\nfrom = x\nto = y\n" * 2,
            "empty": "# nothing\n",
        }
        for name, text in cases.items():
            with self.subTest(name), tempfile.NamedTemporaryFile("w", suffix=".ini") as table:
                table.write(text)
                table.flush()
                with self.assertRaises(mutate.TableError):
                    mutate.load_table(table.name)


class Restoring(Fixture):
    def test_an_interrupted_row_leaves_the_copy_as_the_tree(self):
        rows = self.table(
            """
            [interrupted]
            guarantee = g
            file = driver.c
            from = int Limit = 10;
            to = int Limit = 10; // INTERRUPT
            """
        )
        with self.assertRaises(mutate.Interrupted):
            self.run_rows(rows)
        self.assertIn("INTERRUPT", self.seen[-1])
        self.assertEqual((self.work / "tree" / "driver.c").read_text(), SOURCE)
        self.assertEqual((self.source / "driver.c").read_text(), SOURCE)

    def test_a_copy_left_mutated_is_brought_back_with_a_newer_time_stamp(self):
        copy = self.work / "tree"
        mutate.sync_tree(self.source, copy)
        mutated = copy / "driver.c"
        mutated.write_text(SOURCE.replace("<", "<="))
        # The object built from the mutated file is newer than the source's
        # time stamp: the restored file must be newer still for the build to
        # compile it again.
        os.utime(mutated, (1, 1))
        (copy / "left-over.c").write_text("x")
        (copy / "build").mkdir()
        (copy / "build" / "driver.o").write_text("object")

        self.assertEqual(mutate.sync_tree(self.source, copy), 2)
        self.assertEqual(mutated.read_text(), SOURCE)
        self.assertGreater(mutated.stat().st_mtime, 1)
        self.assertFalse((copy / "left-over.c").exists())
        self.assertTrue((copy / "build" / "driver.o").exists())


if __name__ == "__main__":
    unittest.main()
