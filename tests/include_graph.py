#!/usr/bin/env python3
# The include graph between the product's rooms, from the #include lines: prints each
# room-to-room edge with its count and fails on an edge that runs up (os <- paths <- payload <-
# launcher), and on a circle of modules (a header with its source file) that crosses rooms. The
# fatal routines are the one service every layer may call: what they run on the way out, within
# their own room, must need nothing that calls them back.
import pathlib
import re
import sys

# Lower rank, lower layer. build/ holds the generated build constants; the packer is a program
# of its own that compiles the shared definition headers.
RANKS = {"os": 0, "build": 0, "paths": 1, "payload": 2, "launcher": 3, "build/packer": 4, "build/stub": 4}
# The stub's place is assembled on top of the whole launcher, which it links; it takes the
# block format's place magic from payload/.
ROOM_OF_FILE = {"build/attached_block.S": "build/stub"}
ALLOWED_UP = {"launcher/fatal.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".c", ".cpp", ".S")


def room_of(relative):
    if relative in ROOM_OF_FILE:
        return ROOM_OF_FILE[relative]
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) > 2 and parts[0] == "build" and parts[1] == "packer":
        return "build/packer"
    return parts[0] if len(parts) > 1 and parts[0] in RANKS else None


def module_of(relative):
    return relative.rsplit(".", 1)[0]


def circles(modules):
    """One circle for each strongly connected group of modules that spans more than one room."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(start):
        # Tarjan's algorithm without recursion: (module, its targets still to look at).
        work = [(start, iter(sorted(modules.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            module, targets = work[-1]
            target = next(targets, None)
            if target is not None:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(modules.get(target, ())))))
                elif target in on_stack:
                    low[module] = min(low[module], index[target])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[module])
            if low[module] == index[module]:
                group = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.add(member)
                    if member == module:
                        break
                groups.append(group)

    for module in sorted(modules):
        if module not in index:
            visit(module)
    found = []
    for group in groups:
        if len({room_of(m + ".h") or room_of(m + ".cpp") for m in group}) < 2:
            continue
        # The shortest way from the group's first module back to itself, inside the group.
        first = min(group)
        paths = {first: [first]}
        queue = [first]
        while queue:
            module = queue.pop(0)
            for target in sorted(modules.get(module, ())):
                if target == first:
                    found.append(paths[module] + [first])
                    queue = []
                    break
                if target in group and target not in paths:
                    paths[target] = paths[module] + [target]
                    queue.append(target)
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    edges = {}
    upward = []
    modules = {}
    service = module_of(next(iter(ALLOWED_UP)))
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        source = room_of(relative)
        if source is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target_file = match.group(1)
            target_module = module_of(target_file)
            # The service may use the lower rooms' helpers, which may end the run through it.
            leaves_service = module_of(relative) == service and room_of(target_file) != source
            if "/" in target_file and room_of(target_file) is not None and not leaves_service:
                if target_module != module_of(relative):
                    modules.setdefault(module_of(relative), set()).add(target_module)
            # The packer includes its own headers by bare name.
            target = room_of(target_file) if "/" in target_file else source
            if target is None or target == source:
                continue
            up = RANKS[target] > RANKS[source]
            shown = target_file if up and target_file in ALLOWED_UP else target
            edges[(source, shown)] = edges.get((source, shown), 0) + 1
            if up and target_file not in ALLOWED_UP:
                upward.append(f"{relative}:{number}: {source} includes {target_file}")
    for (source, target), count in sorted(edges.items(), key=lambda e: (RANKS[e[0][0]], e[0])):
        mark = "  UP" if target in RANKS and RANKS[target] > RANKS[source] else ""
        print(f"{source} -> {target} ({count}){mark}")
    for line in upward:
        print("upward include: " + line, file=sys.stderr)
    found = circles(modules)
    for circle in found:
        print("circle of includes across rooms: " + " -> ".join(circle), file=sys.stderr)
    return 1 if upward or found else 0


if __name__ == "__main__":
    sys.exit(main())
