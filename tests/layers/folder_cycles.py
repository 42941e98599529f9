#!/usr/bin/env python3
"""Fails when the links between component folders close a cycle.

Reads lines "<folder> <linked folder> <target> <linked target>" and prints each group of folders
that reach one another, with the links that join them; exits 1 when there is one, 0 otherwise.
"""
import sys
from collections import defaultdict


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, iterative: the groups of nodes that reach one another."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(edges[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                groups.append(sorted(group))
    return groups


def main(path):
    edges, why, nodes = defaultdict(set), defaultdict(list), set()
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) != 4:
                continue
            a, b, ta, tb = words
            nodes.update((a, b))
            edges[a].add(b)
            if f"{ta} -> {tb}" not in why[(a, b)]:
                why[(a, b)].append(f"{ta} -> {tb}")
    cycles = [g for g in strongly_connected(nodes, edges) if len(g) > 1]
    for group in cycles:
        print("These folders link one another: " + ", ".join(group))
        for a in group:
            for b in sorted(edges[a]):
                if b in group:
                    print(f"  {a} -> {b} ({'; '.join(why[(a, b)])})")
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
