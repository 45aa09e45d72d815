#!/usr/bin/env python3
"""Mutation runner for the driver.

Applies each row of a table of one-line source mutations to a scratch copy
of the tree, rebuilds the test binary and the firmware image there, runs the
fast gtest binary in parallel shards and reports each mutation as killed
(with the tests that failed) or survived.

The tree it is given is only read. The scratch copy lives in a work folder
that is kept between runs so that its build is incremental; at every start
the copy is brought back in line with the tree, and each mutated file is
restored as soon as its row is done, also when the run is interrupted.

A row names a file and a piece of its text that must occur exactly once in
that file; a row whose text is missing or not unique, or whose mutation does
not build, is an error, never a kill.

Exit status: 0 every mutation killed, 1 some survived, 2 errors.
"""

import argparse
import configparser
import dataclasses
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOOL_DIR = Path(__file__).resolve().parent
DEFAULT_TABLE = TOOL_DIR / "mutations.ini"
SOURCE_ROOT = TOOL_DIR.parent.parent
TEST_BINARY = "tests/smm_tests"
BUILD_TARGETS = ["smm_tests", "SmmPlatformDriverImage", "SmmPlatformDriverFirmwareFile"]
# fwinsert's tests run no scenario and take a third of the time; the
# engine-differential ctest entry leaves them out for the same reason.
TEST_FILTER = "-FwInsert*:Cases/FwInsert*"
# Folders of the tree never copied: version control and build outputs.
SKIPPED_TOP_LEVEL = (".git", "build")


class TableError(Exception):
    pass


@dataclasses.dataclass
class Mutation:
    name: str
    guarantee: str
    file: str
    original: str
    mutated: str
    why: str


@dataclasses.dataclass
class Outcome:
    mutation: Mutation
    verdict: str  # killed, survived, error
    detail: str = ""
    killers: list = dataclasses.field(default_factory=list)
    seconds: float = 0.0


# --- The table ----------------------------------------------------------------


def load_table(path):
    """Rows in file order. Keys: guarantee, file, from, to, why."""
    parser = configparser.ConfigParser(
        delimiters=("=",), comment_prefixes=("#",), interpolation=None, strict=True
    )
    parser.optionxform = str
    try:
        with open(path, encoding="utf-8") as table:
            parser.read_file(table)
    except (OSError, configparser.Error) as error:
        raise TableError(f"{path}: {error}") from error
    rows = []
    for name in parser.sections():
        section = parser[name]
        missing = [key for key in ("guarantee", "file", "from", "to") if key not in section]
        if missing:
            raise TableError(f"{path}: [{name}] lacks {', '.join(missing)}")
        unknown = set(section) - {"guarantee", "file", "from", "to", "why"}
        if unknown:
            raise TableError(f"{path}: [{name}] has unknown keys {', '.join(sorted(unknown))}")
        if section["from"] == section["to"]:
            raise TableError(f"{path}: [{name}] changes nothing")
        rows.append(
            Mutation(
                name=name,
                guarantee=section["guarantee"],
                file=section["file"],
                original=section["from"],
                mutated=section["to"],
                why=section.get("why", ""),
            )
        )
    if not rows:
        raise TableError(f"{path}: no mutations")
    return rows


def locate(root, mutation):
    """The mutated file's text, or an error string when the row cannot apply."""
    path = Path(root) / mutation.file
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as error:
        return None, f"cannot read {mutation.file}: {error.strerror}"
    count = text.count(mutation.original)
    if count == 0:
        return None, f"text not found in {mutation.file}: {mutation.original!r}"
    if count > 1:
        return None, f"text occurs {count} times in {mutation.file}: {mutation.original!r}"
    return text.replace(mutation.original, mutation.mutated, 1), None


# --- Files ----------------------------------------------------------------------


def write_whole(path, data):
    """Writes under a temporary name beside the target, then renames it over."""
    path = Path(path)
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        if path.exists():
            os.chmod(temporary, path.stat().st_mode & 0o7777)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def tree_files(root):
    """Tracked and untracked files that git does not ignore, relative paths."""
    listing = subprocess.run(
        ["git", "-C", str(root), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=True,
        capture_output=True,
    ).stdout
    files = []
    for entry in listing.split(b"\0"):
        if not entry:
            continue
        relative = entry.decode()
        if relative.split("/", 1)[0] in SKIPPED_TOP_LEVEL:
            continue
        if (Path(root) / relative).is_file():
            files.append(relative)
    return files


def sync_tree(source, copy):
    """Makes copy hold exactly the source's files. A file whose content
    differs is rewritten with a fresh time stamp, so that the build sees it
    as changed even where the copy had been left mutated."""
    copy = Path(copy)
    wanted = set(tree_files(source))
    changed = 0
    for relative in sorted(wanted):
        target = copy / relative
        data = (Path(source) / relative).read_bytes()
        if target.is_file() and target.read_bytes() == data:
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        write_whole(target, data)
        os.chmod(target, (Path(source) / relative).stat().st_mode & 0o7777)
        changed += 1
    for folder, subfolders, names in os.walk(copy):
        if Path(folder) == copy:
            subfolders[:] = [name for name in subfolders if name not in SKIPPED_TOP_LEVEL]
        for name in names:
            relative = (Path(folder) / name).relative_to(copy).as_posix()
            if relative not in wanted:
                (Path(folder) / name).unlink()
                changed += 1
    return changed


class Restorer:
    """Holds the original of the file under mutation and puts it back on
    leave, on an exception and on SIGINT, SIGTERM or SIGHUP."""

    def __init__(self, path):
        self.path = Path(path)
        self.original = self.path.read_bytes()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        write_whole(self.path, self.original)
        return False


class Interrupted(Exception):
    pass


def raise_on_signal(signum, _frame):
    raise Interrupted(signal.Signals(signum).name)


# --- Processes --------------------------------------------------------------------


def run_process(command, cwd=None, env=None, timeout=None):
    """Runs a command in its own process group; on timeout or interrupt the
    group it heads is ended. Returns (exit status or None on timeout, output)."""
    process = subprocess.Popen(
        command,
        cwd=cwd,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        start_new_session=True,
    )
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return None, output.decode(errors="replace")
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise


class Build:
    def __init__(self, tree, jobs):
        self.tree = Path(tree)
        self.dir = self.tree / "build"
        self.jobs = jobs

    def configure(self):
        if (self.dir / "build.ninja").exists():
            return
        status, output = run_process(["cmake", "--preset", "default"], cwd=self.tree)
        if status != 0:
            raise RuntimeError("configuring the copy failed:\n" + output[-4000:])

    def build(self):
        command = ["cmake", "--build", str(self.dir), "-j", str(self.jobs), "--target"]
        status, output = run_process(command + BUILD_TARGETS)
        return status == 0, output


class TestRun:
    """The gtest binary split into shards that run side by side (each test is
    a ctest entry of its own too, so the tests are safe to run in parallel).
    The first run shards round-robin and times every test; later runs give
    each shard a list of tests of about equal total time."""

    def __init__(self, binary, jobs, scratch):
        self.binary = Path(binary)
        self.jobs = jobs
        self.scratch = Path(scratch)
        self.timeout = None
        self.plan = None  # one gtest filter per shard

    def run(self):
        """Failed test names, and a note for each shard that crashed or timed out."""
        shards = self.jobs if self.plan is None else len(self.plan)
        processes = []
        try:
            for shard in range(shards):
                processes.append(self.start(shard))
            failed, notes = [], []
            deadline = None if self.timeout is None else time.monotonic() + self.timeout
            for shard, process, log, report in processes:
                remaining = None if deadline is None else max(1, deadline - time.monotonic())
                try:
                    status = process.wait(timeout=remaining)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                    status = None
                log.close()
                names = [name for name, _, failed_test in results(report) if failed_test]
                failed += names
                if status is None:
                    notes.append(f"timed out in {last_started(log.name)}")
                elif status != 0 and not names:
                    notes.append(f"test binary ended with status {status} in {last_started(log.name)}")
        finally:
            for _, process, log, _ in processes:
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                log.close()
        if self.plan is None and not failed and not notes:
            self.plan = balanced_plan(
                [entry for *_, report in processes for entry in results(report)], self.jobs
            )
        return sorted(failed), notes

    def start(self, shard):
        report = self.scratch / f"shard-{shard}.json"
        report.unlink(missing_ok=True)
        env = dict(os.environ)
        env.pop("SMM_ENGINE_DIFFERENTIAL", None)
        env.update(GTEST_OUTPUT=f"json:{report}", GTEST_COLOR="no")
        if self.plan is None:
            env.update(GTEST_TOTAL_SHARDS=str(self.jobs), GTEST_SHARD_INDEX=str(shard))
            selection = TEST_FILTER
        else:
            selection = self.plan[shard]
        log = open(self.scratch / f"shard-{shard}.log", "wb")
        process = subprocess.Popen(
            [str(self.binary), f"--gtest_filter={selection}"],
            cwd=self.scratch,
            env=env,
            stdout=log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        return shard, process, log, report


def balanced_plan(timed, shards):
    """Longest first, each onto the shard with the least time so far."""
    loads = [[0.0, []] for _ in range(shards)]
    for name, seconds, _ in sorted(timed, key=lambda entry: -entry[1]):
        lightest = min(loads, key=lambda load: load[0])
        lightest[0] += seconds
        lightest[1].append(name)
    return [":".join(names) for _, names in loads if names]


def results(report):
    """(name, seconds, failed) of each test in a gtest JSON report."""
    try:
        data = json.loads(Path(report).read_text())
    except (OSError, ValueError):
        return []
    entries = []
    for suite in data.get("testsuites", []):
        for test in suite.get("testsuite", []):
            seconds = float(str(test.get("time", "0s")).rstrip("s") or 0)
            entries.append((f"{suite['name']}.{test['name']}", seconds, bool(test.get("failures"))))
    return entries


def last_started(log):
    try:
        lines = Path(log).read_text(errors="replace").splitlines()
    except OSError:
        return "an unknown test"
    started = [line.split("]", 1)[1].strip() for line in lines if line.startswith("[ RUN")]
    return started[-1] if started else "start-up"


# --- The run ------------------------------------------------------------------------


def default_work_dir(source):
    digest = hashlib.sha256(str(Path(source).resolve()).encode()).hexdigest()[:12]
    return Path(tempfile.gettempdir()) / f"smm-mutate-{digest}"


def mutate_all(rows, source, work, jobs, log=print, make_build=None, make_tests=None):
    """Outcomes in table order, the run's seconds and the seconds spent
    before the first mutation (bringing the copy's build up to date and the
    baseline test run). make_build and make_tests stand in for Build and
    TestRun."""
    work = Path(work)
    tree = work / "tree"
    scratch = work / "scratch"
    tree.mkdir(parents=True, exist_ok=True)
    scratch.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()

    outcomes = {}
    runnable = []
    for row in rows:
        mutated, error = locate(source, row)
        if error:
            outcomes[row.name] = Outcome(row, "error", error)
        else:
            runnable.append(row)

    changed = sync_tree(source, tree)
    log(f"copy of the tree in {tree} ({changed} files brought up to date)")
    build = (make_build or Build)(tree, jobs)
    build.configure()
    built, output = build.build()
    if not built:
        raise RuntimeError("the unmutated copy does not build:\n" + output[-4000:])
    tests = (make_tests or TestRun)(build.dir / TEST_BINARY, jobs, scratch)
    baseline_start = time.monotonic()
    failed, notes = tests.run()
    baseline = time.monotonic() - baseline_start
    if failed or notes:
        raise RuntimeError("the unmutated tests fail: " + ", ".join(failed + notes))
    # A mutation that makes the tests take three times as long as unmutated
    # (a wait made endless, which the board cuts off only after a million
    # polls) is killed by the time-out; balanced shards run faster still.
    tests.timeout = 3 * baseline + 10
    setup = time.monotonic() - started
    log(f"baseline: tests pass in {baseline:.1f} s; {len(runnable)} mutations to run")

    # Rows of one file follow each other, so that a file is rebuilt once
    # between them rather than once for each mutation and once to restore it.
    order = sorted(runnable, key=lambda row: row.file)
    for number, row in enumerate(order, 1):
        row_start = time.monotonic()
        mutated, error = locate(tree, row)
        if error:
            outcome = Outcome(row, "error", "in the copy: " + error)
        else:
            with Restorer(tree / row.file):
                write_whole(tree / row.file, mutated.encode("utf-8"))
                built, output = build.build()
                if not built:
                    outcome = Outcome(row, "error", "does not build: " + compiler_error(output))
                else:
                    failed, notes = tests.run()
                    if failed or notes:
                        outcome = Outcome(row, "killed", "; ".join(notes), failed)
                    else:
                        outcome = Outcome(row, "survived")
        outcome.seconds = time.monotonic() - row_start
        outcomes[row.name] = outcome
        log(
            f"[{number}/{len(order)}] {row.name}: {outcome.verdict}"
            + (f" by {len(outcome.killers)} tests" if outcome.killers else "")
            + (f" ({outcome.detail})" if outcome.detail else "")
            + f" in {outcome.seconds:.1f} s"
        )
    # The restored files are built once more so that the copy's build matches
    # the tree for the next run.
    build.build()
    return [outcomes[row.name] for row in rows], time.monotonic() - started, setup


def compiler_error(output):
    for line in output.splitlines():
        if "error:" in line:
            return line.strip()[:300]
    return output.strip().splitlines()[-1][:300] if output.strip() else "no output"


# --- The report --------------------------------------------------------------------


def markdown_cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def code_cell(text):
    # A backtick run longer than any inside the text delimits it.
    ticks = "`"
    while ticks in text:
        ticks += "`"
    pad = " " if text.startswith("`") or text.endswith("`") else ""
    return markdown_cell(f"{ticks}{pad}{text}{pad}{ticks}")


def killer_cell(outcome, shown=3):
    if outcome.verdict != "killed":
        return markdown_cell(outcome.detail)
    names = [f"`{name}`" for name in outcome.killers[:shown]]
    if len(outcome.killers) > shown:
        names.append(f"and {len(outcome.killers) - shown} more")
    if outcome.detail:
        names.append(outcome.detail)
    return markdown_cell(", ".join(names))


def report_text(outcomes, seconds, setup, jobs, command):
    killed = sum(o.verdict == "killed" for o in outcomes)
    survived = sum(o.verdict == "survived" for o in outcomes)
    errors = sum(o.verdict == "error" for o in outcomes)
    lines = [
        "# Mutations of the driver and the tests that catch them",
        "",
        "Each row below is a one-line change to the driver that breaks a",
        "guarantee of [SECURITY.md](../SECURITY.md) or a decision a handler or",
        "start-up makes. `tools/mutate/mutate.py` applies each to a scratch copy",
        "of the tree, rebuilds the test binary and the firmware image there, and",
        "runs the fast tests of `smm_tests`; a mutation is killed when a test",
        "fails. The table is `tools/mutate/mutations.ini`. A run takes far longer",
        "than the fast tests, so it is no ctest entry; `MutationTableAppliesToTheDriver`",
        "checks at every test run that each row still finds its text.",
        "",
        "```",
        command,
        "```",
        "",
        f"Last run: {len(outcomes)} mutations, {killed} killed, {survived} survived, "
        f"{errors} errors, in {seconds / 60:.1f} minutes with {jobs} jobs on a machine "
        f"of {os.cpu_count()} processors; {setup:.0f} s of it before the first mutation, "
        "bringing the copy's build up to date and running the tests once unmutated "
        "(a first run builds the whole copy, about two minutes more).",
        "",
    ]
    groups = {}
    for outcome in outcomes:
        groups.setdefault(outcome.mutation.guarantee, []).append(outcome)
    for guarantee, members in groups.items():
        lines += [f"## {guarantee}", ""]
        lines += ["| Mutation | File | Change | Result | Killed by |", "|---|---|---|---|---|"]
        for outcome in members:
            row = outcome.mutation
            change = f"{code_cell(row.original)} → {code_cell(row.mutated)}"
            name = row.name + (f": {markdown_cell(row.why)}" if row.why else "")
            lines.append(
                f"| {name} | `{row.file}` | {change} | {outcome.verdict} | "
                f"{killer_cell(outcome)} |"
            )
        lines.append("")
    return "\n".join(lines)


# The part of an earlier report from this heading on is written by hand and
# carried over into the new one.
NOTES_HEADING = "## Left out of the table"


def kept_notes(report):
    try:
        text = Path(report).read_text(encoding="utf-8")
    except OSError:
        return ""
    at = text.find("\n" + NOTES_HEADING)
    return text[at:] if at >= 0 else ""


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--table", default=str(DEFAULT_TABLE), help="the mutation table")
    parser.add_argument("--source", default=str(SOURCE_ROOT), help="the tree to mutate a copy of")
    parser.add_argument("--work", help="work folder kept between runs (default: under $TMPDIR)")
    parser.add_argument("--jobs", type=int, default=4, help="build jobs and test shards")
    parser.add_argument("--only", action="append", default=[], help="run only this row")
    parser.add_argument("--report", help="write the results as Markdown to this file")
    parser.add_argument(
        "--check", action="store_true", help="only check that every row applies to the source"
    )
    args = parser.parse_args(argv)

    try:
        rows = load_table(args.table)
    except TableError as error:
        print(f"mutate: {error}", file=sys.stderr)
        return 2
    if args.only:
        unknown = set(args.only) - {row.name for row in rows}
        if unknown:
            print(f"mutate: no such row: {', '.join(sorted(unknown))}", file=sys.stderr)
            return 2
        rows = [row for row in rows if row.name in args.only]

    if args.check:
        errors = [(row, locate(args.source, row)[1]) for row in rows]
        errors = [(row, error) for row, error in errors if error]
        for row, error in errors:
            print(f"mutate: [{row.name}] {error}", file=sys.stderr)
        print(f"{len(rows) - len(errors)} of {len(rows)} rows apply")
        return 2 if errors else 0

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, raise_on_signal)
    work = Path(args.work) if args.work else default_work_dir(args.source)
    try:
        outcomes, seconds, setup = mutate_all(rows, args.source, work, args.jobs)
    except (Interrupted, KeyboardInterrupt) as reason:
        print(f"mutate: interrupted ({reason or 'SIGINT'}); the copy is restored", file=sys.stderr)
        return 2
    except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
        print(f"mutate: {error}", file=sys.stderr)
        return 2

    for outcome in outcomes:
        if outcome.verdict != "killed":
            print(f"{outcome.verdict}: [{outcome.mutation.name}] {outcome.detail}")
    killed = sum(o.verdict == "killed" for o in outcomes)
    print(f"{killed} of {len(outcomes)} mutations killed in {seconds:.0f} s")
    if args.report:
        command = "python3 tools/mutate/mutate.py --jobs N --report docs/mutations.md"
        text = report_text(outcomes, seconds, setup, args.jobs, command)
        write_whole(args.report, (text + kept_notes(args.report)).encode())
    if any(o.verdict == "error" for o in outcomes):
        return 2
    return 0 if killed == len(outcomes) else 1


if __name__ == "__main__":
    sys.exit(main())
