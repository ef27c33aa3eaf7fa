#!/usr/bin/env bash
# Lists the functions of the project's libraries that no program keeps.
#
#   scripts/unreached-functions.sh [--names] [--no-build] [--no-export-dynamic] [--without PROGRAM]... BUILD_DIR FOLDER_PREFIX
#
# BUILD_DIR is a Release build configured with -DTESSEL_GC_SECTIONS_REPORT=ON
# (tests, benchmarks and fuzz targets off), for example:
#   cmake -S . -B build-gc -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSEL_SANITIZE=OFF \
#     -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCH=OFF -DTESSEL_BUILD_FUZZ=OFF \
#     -DTESSEL_GC_SECTIONS_REPORT=ON
# FOLDER_PREFIX selects the libraries counted, by source folder (bluetooth/,
# wifi/, mail/, diagmode/, platform/...).
#
# The script builds (ninja -j3) the static libraries under the prefix and
# every program or loadable module that links one of them, then relinks
# each such program with the linker's trace, and reads what it loaded and
# the "removing unused section" lines of --print-gc-sections. A function (a
# .text.<name> section of an object of the prefix's libraries; inline and
# template code in COMDAT groups is left out) counts as unreached when no
# program that links its library keeps it: no program loaded its object, or
# every program that did removed the section.
#
# Output: one line per source folder, "<folder>: <unreached> of <functions>",
# and with --names the demangled names under each (with their source file).
# --without PROGRAM leaves a program out (repeatable), to count apart what
# only test peers, simulated hardware or demo tools keep; the programs used
# are listed first. --no-build skips the build (the programs must be there).
# What this does not see: a function kept only through an exported dynamic
# symbol (-Wl,--export-dynamic), and functions every caller inlined (a
# second build with -fno-inline separates those). --no-export-dynamic
# relinks every program with -Wl,--no-export-dynamic after its own link
# flags, so that what a program only exports counts as unreached; check
# first that no module a program loads takes one of its symbols
# (nm -D --undefined-only).
set -euo pipefail

usage() {
    sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

names=0
build=1
noexport=0
without=()
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --names) names=1 ;;
    --no-build) build=0 ;;
    --no-export-dynamic) noexport=1 ;;
    --without)
        [ $# -ge 2 ] || usage
        without+=("$2")
        shift
        ;;
    -h | --help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    *) args+=("$1") ;;
    esac
    shift
done
[ ${#args[@]} -eq 2 ] || usage
builddir=$(cd "${args[0]}" && pwd)
prefix=${args[1]}

if ! grep -q '^TESSEL_GC_SECTIONS_REPORT:BOOL=ON' "$builddir/CMakeCache.txt" 2>/dev/null; then
    echo "$builddir is not configured with -DTESSEL_GC_SECTIONS_REPORT=ON" >&2
    exit 2
fi
for tool in ninja readelf c++filt python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

# The build files first: a changed CMakeLists regenerates them, and the
# graph below must be read from the ones the build will use.
if [ "$build" = 1 ]; then
    ninja -C "$builddir" build.ninja >/dev/null ||
        { echo "cannot regenerate the build files of $builddir" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Programs and libraries from build.ninja: what each links and what each
# archive holds.
python3 - "$builddir" "$prefix" "$work" "${without[@]+"${without[@]}"}" <<'EOF'
import json, os, re, sys
builddir, prefix, work = sys.argv[1:4]
without = set(sys.argv[4:])
rule = re.compile(r'^build (\S+): (?:C|CXX)_(EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY|STATIC_LIBRARY)_LINKER__\S+(.*)$')
programs, archives = {}, {}
with open(os.path.join(builddir, 'build.ninja')) as f:
    for line in f:
        m = rule.match(line.rstrip('\n'))
        if not m:
            continue
        out, kind, rest = m.group(1).replace('$:', ':'), m.group(2), m.group(3)
        explicit, _, implicit = rest.partition(' | ')
        implicit = implicit.split(' || ')[0]
        if kind == 'STATIC_LIBRARY':
            archives[out] = [p for p in explicit.split() if p.endswith('.o')]
        else:
            programs[out] = explicit.split() + implicit.split()
ours = {a for a in archives if a.startswith(prefix)}
chosen = sorted(p for p, ins in programs.items()
                if os.path.basename(p) not in without and p not in without
                and any(i in ours or (i.endswith('.o') and i.startswith(prefix)) for i in ins))
with open(os.path.join(work, 'programs'), 'w') as f:
    f.write(''.join(p + '\n' for p in chosen))
with open(os.path.join(work, 'archives'), 'w') as f:
    f.write(''.join(a + '\n' for a in sorted(ours)))
root = builddir
for line in open(os.path.join(builddir, 'CMakeCache.txt')):
    if line.startswith('CMAKE_HOME_DIRECTORY:INTERNAL='):
        root = line.split('=', 1)[1].strip()
sources = {}
for entry in json.load(open(os.path.join(builddir, 'compile_commands.json'))):
    out = entry.get('output')
    if not out:
        m = re.search(r'(?:^|\s)-o\s+(\S+)', entry.get('command', ''))
        out = m.group(1) if m else None
    if out:
        sources[os.path.normpath(out)] = os.path.relpath(entry['file'], root)
json.dump({'programs': {p: programs[p] for p in chosen},
           'archives': {a: archives[a] for a in ours},
           'objects': sorted({i for p in chosen for i in programs[p] if i.endswith('.o') and i.startswith(prefix)}),
           'sources': sources}, open(os.path.join(work, 'graph.json'), 'w'))
EOF

if [ ! -s "$work/archives" ] && [ ! -s "$work/programs" ]; then
    echo "no library or program under $prefix" >&2
    exit 1
fi
# A library no program links counts whole.
[ -s "$work/programs" ] || echo "note: no program links a library under $prefix" >&2
if [ "$build" = 1 ]; then
    # shellcheck disable=SC2046
    ninja -C "$builddir" -j3 $(cat "$work/programs" "$work/archives") >"$work/build.log" 2>&1 ||
        { tail -30 "$work/build.log" >&2; exit 1; }
fi

# Relink each program with the linker's trace of the files it loaded; the
# gc report comes with every link of this build.
i=0
while read -r program; do
    i=$((i + 1))
    cmd=$(ninja -C "$builddir" -t commands "$program" | tail -1)
    case "$cmd" in *" -o $program "*) ;; *) echo "cannot find the link command of $program" >&2; exit 1 ;; esac
    # Traced twice, the linker names the archive members it pulls in.
    if [ "$noexport" = 1 ]; then
        # After the program's own link flags, so it is the one that counts.
        cmd=${cmd/" -o $program "/" -Wl,--no-export-dynamic -o $program "}
    fi
    cmd=${cmd/" -o $program "/" -Wl,--trace,--trace -o $program "}
    (cd "$builddir" && sh -c "$cmd") >"$work/link.$i" 2>&1 || { cat "$work/link.$i" >&2; exit 1; }
    echo "$program" >"$work/name.$i"
done <"$work/programs"

# Function sections of the prefix's objects (COMDAT groups left out).
python3 - "$builddir" "$work" <<'EOF'
import json, os, sys
builddir, work = sys.argv[1:3]
g = json.load(open(os.path.join(work, 'graph.json')))
objs = set(g['objects'])
for members in g['archives'].values():
    objs.update(members)
with open(os.path.join(work, 'objects'), 'w') as f:
    f.write(''.join(o + '\n' for o in sorted(objs)))
EOF
while read -r obj; do
    # Flags column holds G for sections of a group.
    readelf -SW "$builddir/$obj" 2>/dev/null |
        awk -v o="$obj" '{ sub(/^ *\[ *[0-9]+\] */, "") } $1 ~ /^\.text\./ && $0 !~ / AXG / && $0 !~ /\.rela/ { print o "\t" $1 }'
done <"$work/objects" >"$work/sections"

python3 - "$builddir" "$prefix" "$work" "$names" <<'EOF'
import collections, json, os, re, subprocess, sys
builddir, prefix, work, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == '1'
g = json.load(open(os.path.join(work, 'graph.json')))
norm = os.path.normpath
# archive(member) -> object paths. The linker names a member by its
# basename only, so two sources of one name in one archive give one member
# name for both objects: a trace line then marks both as loaded, and a
# removed section is given to the object that has it.
member = collections.defaultdict(list)
for archive, objs in g['archives'].items():
    for o in objs:
        member[(norm(archive), os.path.basename(o))].append(norm(o))
shared = sum(1 for v in member.values() if len(v) > 1)
def resolve(path):
    path = path.strip()
    # "archive(member)" in the gc report, "(archive)member" in the trace.
    m = re.match(r'^(.*)\(([^()]+)\)$', path) or re.match(r'^\(([^()]+)\)(.+)$', path)
    if m:
        a = norm(os.path.relpath(m.group(1), builddir) if os.path.isabs(m.group(1)) else m.group(1))
        return member.get((a, m.group(2)), [])
    p = norm(os.path.relpath(path, builddir) if os.path.isabs(path) else path)
    return [p]
sections = collections.defaultdict(list)
for line in open(os.path.join(work, 'sections')):
    o, s = line.rstrip('\n').split('\t')
    sections[o].append(s)
section_set = {o: set(v) for o, v in sections.items()}
removed_re = re.compile(r"removing unused section '([^']+)' in file '([^']+)'")
loaded_any = collections.defaultdict(set)   # object -> programs that loaded it
removed = collections.defaultdict(set)      # (object, section) -> programs that dropped it
programs = []
i = 1
while os.path.exists(os.path.join(work, 'name.%d' % i)):
    prog = open(os.path.join(work, 'name.%d' % i)).read().strip()
    programs.append(prog)
    for line in open(os.path.join(work, 'link.%d' % i), errors='replace'):
        m = removed_re.search(line)
        if m:
            for o in resolve(m.group(2)):
                if m.group(1) in section_set.get(o, ()):
                    removed[(o, m.group(1))].add(prog)
            continue
        for o in (resolve(line) if line.strip() and ' ' not in line.strip() else []):
            if o.endswith('.o'):
                loaded_any[o].add(prog)
    i += 1
def symbol(section):
    s = section[len('.text.'):]
    for hot in ('unlikely.', 'startup.', 'hot.', 'exit.', 'split.'):
        if s.startswith(hot) and len(s) > len(hot):
            return s[len(hot):]
    return s
unreached = collections.defaultdict(list)  # folder -> [(symbol, source)]
total = collections.Counter()
for o, secs in sections.items():
    src = g['sources'].get(o, o)
    if not src.startswith(prefix):
        continue
    folder = os.path.dirname(src)
    keepers = loaded_any.get(o, set())
    for s in secs:
        total[folder] += 1
        if not (keepers - removed.get((o, s), set())):
            unreached[folder].append((symbol(s), os.path.basename(src)))
mangled = sorted({n for v in unreached.values() for n, _ in v})
demangled = dict(zip(mangled, subprocess.run(['c++filt'], input='\n'.join(mangled) + '\n', capture_output=True,
                                              text=True, check=True).stdout.split('\n'))) if mangled else {}
print('# programs (%d): %s' % (len(programs), ' '.join(os.path.basename(p) for p in programs)))
print('# unreached %d of %d functions under %s' % (sum(len(v) for v in unreached.values()), sum(total.values()), prefix))
print('# (a function that every caller inlined counts here too: -fno-inline in CMAKE_CXX_FLAGS separates them)')
if shared:
    print('# (%d archive member names stand for two or more objects; such objects count as loaded together)' % shared)
for folder in sorted(total):
    print('%s: %d of %d' % (folder, len(unreached[folder]), total[folder]))
    if names:
        for n, src in sorted(unreached[folder], key=lambda x: (x[1], demangled.get(x[0], x[0]))):
            print('    %s  (%s)' % (demangled.get(n, n), src))
EOF
