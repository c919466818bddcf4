#!/usr/bin/env python3
"""Times the Python package against its targets and prints the figures.

  PYTHONPATH=build/python python3 bench/python/bench.py [--items N] [--dir DIR]
      [--searcher build/bench/python_search_bench]

Building: N items in two stages /a/ and /b/ (containers of 1000 items), and N relationships
(each /b/ item from the /a/ item of its place, and from the one of its place in the next
container), once through the bulk calls (Container.create_items, Database.relate_many with
ItemLists) and once through one call per item (create_item, relate). The rate counts items per
second of the whole build, relationships included, of wall time and of the process's processor
time (on a shared machine the first waits for processors); targets 1M/s (bulk) and 300k/s
(per item). The same graph built in C++ by the helper is printed first, as the baseline.

Searching: the database is committed and opened again read-only; 2000 queries ("sources
beneath /a/" of /b/ items, "derived beneath /b/" of /a/ items, each from absolute names) are
asked once to warm it, then timed in rounds, each round one pass from Python (names back), one
from Python (Items back) and one from C++ through the helper python_search_bench on the same
file and queries; target: Python within 2x the C++ time plus 5 us.
"""
import argparse
import os
import random
import subprocess
import tempfile
import time

import qmxcorr

PER_CONTAINER = 1000


def names(count):
    return [f"n{i:04d}" for i in range(count)]


def build_bulk(db, containers):
    stages = []
    every = names(PER_CONTAINER)  # each container holds the same names
    for stage in ("a", "b"):
        parent = db.top.create_container(stage)
        stages.append([parent.create_container(f"m{k:04d}").create_items(every)
                       for k in range(containers)])
    made = 0
    for k in range(containers):
        made += db.relate_many(stages[0][k], stages[1][k])
        made += db.relate_many(stages[0][(k + 1) % containers], stages[1][k])
    return made


def build_per_item(db, containers):
    stages = []
    every = names(PER_CONTAINER)
    for stage in ("a", "b"):
        parent = db.top.create_container(stage)
        stage_items = []
        for k in range(containers):
            container = parent.create_container(f"m{k:04d}")
            stage_items.append([container.create_item(name) for name in every])
        stages.append(stage_items)
    made = 0
    for k in range(containers):
        following = stages[0][(k + 1) % containers]
        for i, item in enumerate(stages[1][k]):
            db.relate(stages[0][k][i], item)
            db.relate(following[i], item)
            made += 2
    return made


def time_build(label, build, items, directory):
    path = os.path.join(directory, f"{label}.cpd")
    with qmxcorr.open(path, "w") as db:
        start, cpu = time.perf_counter(), time.process_time()
        rels = build(db, items // 2 // PER_CONTAINER)
        seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
        db.commit()
    print(f"build, {label}: {items:,} items and {rels:,} relationships in {seconds:.2f} s "
          f"({cpu:.2f} s of processor time): {items / seconds / 1e6:.2f} M items/s "
          f"({items / cpu / 1e6:.2f} M per processor second)")
    return path, items / seconds, items / cpu


def queries(containers, count, seed=1):
    chosen = random.Random(seed)
    result = []
    for i in range(count):
        place = f"m{chosen.randrange(containers):04d}/n{chosen.randrange(PER_CONTAINER):04d}"
        result.append(("sources", f"/b/{place}", "/a/") if i % 2 == 0
                      else ("derived", f"/a/{place}", "/b/"))
    return result


def time_pass(db, asked, ask):
    start = time.perf_counter()
    for query in asked:
        ask(db, *query)
    return (time.perf_counter() - start) * 1e6 / len(asked)


def time_searches(path, asked, rounds, searcher, listing):
    """Median microseconds per query of Python (names back, Items back) and of C++, each
    round timing one pass of each, so that a machine busy with other work weighs on all three
    alike; the order turns from round to round. The C++ helper warms its own database before
    its timed pass."""
    names, items, cpp = [], [], []
    cpp_found = None
    with qmxcorr.open(path) as db:
        found = sum(len(by_names(db, *query)) for query in asked)  # the warming pass
        def cpp_pass():
            nonlocal cpp_found
            micros, cpp_found = subprocess.run([searcher, path, listing, "1"], check=True,
                                               capture_output=True, text=True).stdout.split()
            return float(micros)

        passes = [(names, lambda: time_pass(db, asked, by_names)),
                  (items, lambda: time_pass(db, asked, by_items)), (cpp, cpp_pass)]
        for turn in range(rounds):
            # Each in turn comes first, right after another process has run.
            for times, run in passes[turn % 3:] + passes[:turn % 3]:
                times.append(run())
    if found != int(cpp_found):
        raise SystemExit(f"Python found {found} items, C++ {cpp_found}")
    median = lambda values: sorted(values)[len(values) // 2]
    return median(names), median(items), median(cpp), found


def by_names(db, kind, item, container):
    search = db.source_paths if kind == "sources" else db.derived_paths
    return search(item, beneath=container)


def by_items(db, kind, item, container):
    search = db.sources if kind == "sources" else db.derived
    return search(item, beneath=container)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, default=1_000_000)
    parser.add_argument("--dir", default=None, help="where the databases go (default: $TMPDIR)")
    parser.add_argument("--queries", type=int, default=2000)
    parser.add_argument("--passes", type=int, default=9, help="timed rounds of searches")
    parser.add_argument("--searcher", default="build/bench/python_search_bench")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.dir) as directory:
        print("load average before: %.2f %.2f %.2f on %d processors"
              % (os.getloadavg() + (os.cpu_count(),)))
        wall, cpu = (float(field) for field in subprocess.run(
            [args.searcher, "--build", os.path.join(directory, "cpp.cpd"), str(args.items)],
            check=True, capture_output=True, text=True).stdout.split())
        print(f"build, C++ (the baseline): {args.items:,} items and as many relationships in "
              f"{wall:.2f} s ({cpu:.2f} s of processor time): {args.items / wall / 1e6:.2f} M "
              f"items/s ({args.items / cpu / 1e6:.2f} M per processor second)")
        bulk_path, bulk, bulk_cpu = time_build("bulk", build_bulk, args.items, directory)
        _, single, single_cpu = time_build("per-item", build_per_item, args.items, directory)
        asked = queries(args.items // 2 // PER_CONTAINER, args.queries)
        listing = os.path.join(directory, "queries.tsv")
        with open(listing, "w") as out:
            out.writelines("\t".join(query) + "\n" for query in asked)
        names_us, items_us, cpp_us, found = time_searches(bulk_path, asked, args.passes,
                                                          args.searcher, listing)
    limit = 2 * cpp_us + 5
    print(f"warm search, {args.queries} queries finding {found:,} items: C++ {cpp_us:.2f} us, "
          f"Python names {names_us:.2f} us, Python Items {items_us:.2f} us per query "
          f"(target <= {limit:.2f} us)")
    verdicts = [("bulk build >= 1 M items/s", bulk >= 1e6),
                ("bulk build >= 1 M items per processor second", bulk_cpu >= 1e6),
                ("per-item build >= 300 k items/s", single >= 3e5),
                ("per-item build >= 300 k items per processor second", single_cpu >= 3e5),
                ("warm search, names, <= 2x C++ + 5 us", names_us <= limit),
                ("warm search, Items, <= 2x C++ + 5 us", items_us <= limit)]
    for label, met in verdicts:
        print(f"{'met' if met else 'MISSED'}: {label}")


if __name__ == "__main__":
    main()
