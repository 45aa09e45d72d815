#!/usr/bin/env python3
"""The ClusterFuzzLite workflows run what the project fuzzes.

Parses .github/workflows/cflite_*.yml with PyYAML (Debian's python3-yaml) and
checks that the pull-request run and the batch run build and run the fuzz
targets under every sanitizer .clusterfuzzlite/project.yaml names, that a
coverage run exists, and that .clusterfuzzlite/build.sh, whose $OUT the
workflows run, builds every fuzz target fuzz/CMakeLists.txt defines. The same
checks are then made on copies with one thing taken out each, which they
must report, so that they cannot pass whatever the files say.

Usage: cflite_workflows_test.py SOURCE_DIR
"""
import copy
import pathlib
import re
import sys

import yaml

BUILD = "google/clusterfuzzlite/actions/build_fuzzers@v1"
RUN = "google/clusterfuzzlite/actions/run_fuzzers@v1"
MATRIX = "${{ matrix.sanitizer }}"


def load(source):
    workflows = {}
    for name in ("cflite_pr", "cflite_batch", "cflite_cron"):
        path = source / ".github" / "workflows" / f"{name}.yml"
        workflows[name] = yaml.safe_load(path.read_text())
    project = yaml.safe_load((source / ".clusterfuzzlite" / "project.yaml").read_text())
    defined = re.findall(r"^smm_fuzz_target\((\w+)", (source / "fuzz" / "CMakeLists.txt").read_text(), re.M)
    listed = re.search(r"^targets=\(([^)]*)\)", (source / ".clusterfuzzlite" / "build.sh").read_text(), re.M)
    return {
        "workflows": workflows,
        "project": project,
        "defined": defined,
        "built": listed.group(1).split() if listed else [],
    }


def triggers(workflow):
    # YAML 1.1 reads the key `on` as true.
    found = workflow.get("on", workflow.get(True, {}))
    return set(found) if isinstance(found, dict) else {found}


def steps_using(job, action):
    return [step.get("with", {}) for step in job.get("steps", []) if step.get("uses") == action]


def problems(facts):
    found = []
    project = facts["project"]
    sanitizers = project.get("sanitizers", [])
    language = project.get("language")
    if not sanitizers:
        found.append("project.yaml names no sanitizer")
    if not facts["defined"]:
        found.append("fuzz/CMakeLists.txt defines no fuzz target")
    missing = sorted(set(facts["defined"]) - set(facts["built"]))
    if missing:
        found.append(f".clusterfuzzlite/build.sh does not build {', '.join(missing)}")

    for name, trigger, mode in (("cflite_pr", "pull_request", "code-change"), ("cflite_batch", "schedule", "batch")):
        workflow = facts["workflows"][name]
        if trigger not in triggers(workflow):
            found.append(f"{name}: not run on {trigger}")
        jobs = [job for job in workflow.get("jobs", {}).values()
                if any(run.get("mode") == mode for run in steps_using(job, RUN))]
        if not jobs:
            found.append(f"{name}: no job runs the fuzzers in {mode} mode")
        for job in jobs:
            matrix = job.get("strategy", {}).get("matrix", {}).get("sanitizer", [])
            absent = [s for s in sanitizers if s not in matrix]
            if absent:
                found.append(f"{name}: the sanitizer matrix lacks {', '.join(absent)}")
            builds = steps_using(job, BUILD)
            if not builds or any(b.get("sanitizer") != MATRIX or b.get("language") != language for b in builds):
                found.append(f"{name}: the fuzzers are not built for language {language} and each sanitizer")
            if any(run.get("sanitizer") != MATRIX or int(run.get("fuzz-seconds", 0)) <= 0
                   for run in steps_using(job, RUN)):
                found.append(f"{name}: the fuzzers do not run a bounded time under each sanitizer")

    cron = facts["workflows"]["cflite_cron"]
    if "schedule" not in triggers(cron):
        found.append("cflite_cron: not run on schedule")
    coverage = [job for job in cron.get("jobs", {}).values()
                if any(b.get("sanitizer") == "coverage" and b.get("language") == language
                       for b in steps_using(job, BUILD))
                and any(r.get("mode") == "coverage" and r.get("sanitizer") == "coverage"
                        for r in steps_using(job, RUN))]
    if not coverage:
        found.append("cflite_cron: no coverage run (a coverage build and run_fuzzers in coverage mode)")
    return found


def without(facts, change):
    altered = copy.deepcopy(facts)
    change(altered)
    return altered


def main():
    facts = load(pathlib.Path(sys.argv[1]))
    failures = [f"as written: {p}" for p in problems(facts)]

    def drop_undefined(f):
        f["workflows"]["cflite_pr"]["jobs"]["PR"]["strategy"]["matrix"]["sanitizer"].remove("undefined")

    def drop_coverage(f):
        del f["workflows"]["cflite_cron"]["jobs"]["Coverage"]

    def drop_target(f):
        f["built"].remove(f["defined"][-1])

    def batch_as_pr(f):
        for step in f["workflows"]["cflite_batch"]["jobs"]["BatchFuzzing"]["steps"]:
            step.get("with", {})["mode"] = "code-change"

    for label, change in (("undefined taken out of the PR matrix", drop_undefined),
                          ("the coverage job taken out", drop_coverage),
                          ("a fuzz target taken out of build.sh", drop_target),
                          ("the batch run in code-change mode", batch_as_pr)):
        if not problems(without(facts, change)):
            failures.append(f"with {label}, the check found nothing wrong")

    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print(f"ClusterFuzzLite workflows: targets {', '.join(facts['defined'])}; sanitizers "
          f"{', '.join(facts['project']['sanitizers'])} on pull requests and in batch; coverage daily")
    return 0


if __name__ == "__main__":
    sys.exit(main())
