#!/usr/bin/env python3
"""Writes a genome-wide catalogue of short tandem repeats as FASTA, the kind of input a
tandem-repeat caller produces for a whole genome: many small arrays (units of 2-60 bp in 3-12
copies, with a few substitutions and small indels), identifiers chrN_start_end in genomic order.

Deterministic: the same arguments give the same bytes. Standard library only.

Usage: bench/make_catalogue.py [--n-arrays N] [--seed S] [--out FILE]
The default, 1,000,000 arrays, is about 165 MB of FASTA holding 139 Mb of sequence.
"""
import argparse
import random
import sys

CHROMOSOMES = [str(c) for c in range(1, 23)] + ["X", "Y"]
BASES = "ACGT"
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def unit_of(rng, length):
    """A random unit without a shorter period, A/T-rich as most catalogued repeats are."""
    while True:
        unit = "".join(rng.choices(BASES, weights=(3, 2, 2, 3), k=length))
        if all(unit != unit[d:] + unit[:d] for d in range(1, length) if length % d == 0):
            return unit


def mutate(rng, text, sub_rate, indel_rate):
    out = []
    for base in text:
        r = rng.random()
        if r < sub_rate:
            out.append(rng.choice(BASES))
        elif r < sub_rate + indel_rate:
            if rng.random() < 0.5:
                out.append(base)
                out.append("".join(rng.choices(BASES, k=rng.randint(1, 3))))
            # else: the base is deleted
        else:
            out.append(base)
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--n-arrays", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default="-")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    out = sys.stdout if args.out == "-" else open(args.out, "w")
    # Arrays spread over the chromosomes in proportion to nothing in particular: equal shares,
    # in order, with start positions increasing inside each chromosome.
    per_chromosome = -(-args.n_arrays // len(CHROMOSOMES))
    written = 0
    lines = []
    for chrom in CHROMOSOMES:
        position = 10_000
        for _ in range(per_chromosome):
            if written == args.n_arrays:
                break
            # Short units dominate real catalogues: log-uniform over 2-60 bp.
            length = max(2, min(60, int(round(2 * 30 ** rng.random()))))
            copies = rng.randint(3, 12)
            unit = unit_of(rng, length)
            repeat = (unit * (copies + 1))[: length * copies + rng.randint(0, length - 1)]
            repeat = mutate(rng, repeat, rng.uniform(0.0, 0.04), rng.uniform(0.0, 0.01))
            if rng.random() < 0.5:
                repeat = repeat.translate(COMPLEMENT)[::-1]
            # A little flanking sequence on some records, as callers pad their intervals.
            left = "".join(rng.choices(BASES, k=rng.randint(0, 10))) if rng.random() < 0.3 else ""
            right = "".join(rng.choices(BASES, k=rng.randint(0, 10))) if rng.random() < 0.3 else ""
            sequence = left + repeat + right
            position += rng.randint(100, 5000)
            lines.append(f">chr{chrom}_{position}_{position + len(sequence)}\n{sequence}\n")
            position += len(sequence)
            written += 1
            if len(lines) >= 10_000:
                out.write("".join(lines))
                lines.clear()
    out.write("".join(lines))
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main()
