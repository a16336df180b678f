#!/usr/bin/env python3
"""Writes the satellite arrays of a human-like genome, or a set of alpha-satellite arrays, as
FASTA: one record per array, identifiers chrN_start_end in genomic order.

Deterministic: the same arguments give the same bytes. Standard library only.

Usage: bench/make_satellites.py [--preset genome|alpha] [--total-mb MB] [--seed S]
                                [--wrap W] [--out FILE]

Presets (shares are of the bases; array lengths log-uniform in each class, so most arrays are
small and a few are several Mb):
  genome  200 Mb by default: alpha satellite in higher-order repeats (171 bp monomers, 2-20 per
          unit, 50 kb - 5 Mb) 36 %, monomeric alpha 6 %, HSat3 (ATTCC pentamers and their
          variants, 10 kb - 8 Mb) 27 %, HSat2 (23-26 bp units built of ATTCC-like pentamers) 10 %,
          HSat1A-like (42 bp, A/T-rich) 4 %, beta (68 bp, 1-6 per unit) 4 %, gamma (220 bp,
          G/C-rich) 2 %, long-unit satellites (340 bp - 3.3 kb units) 5 %, composite arrays of
          2-4 satellites 4 %, small arrays (20-200 bp units, 2-20 kb) 2 %; 1-200 bp of flank
          on 15 % of the sides.
  alpha   50 Mb by default: alpha satellite, 80 % in higher-order repeats, 20 % monomeric,
          20 kb - 3 Mb; 1-5,000 bp of flank on half of the sides.

How an array is built: a random base monomer (without a shorter period) is copied once per
monomer of the higher-order unit, each copy diverged from it by substitutions and, now and then,
a one-base indel. The array repeats that unit in blocks of 20-200 copies; between blocks the
unit drifts a little, so neighbouring copies are more alike than distant ones. Then every base
of the array mutates independently (substitutions and 1-3 bp insertions or deletions at the
array's rates), and 40 % of the arrays are written reverse-complemented.
"""
import argparse
import math
import random
import sys

BASES = b"ACGT"
COMPLEMENT = bytes.maketrans(b"ACGT", b"TGCA")
# OTHER[b] holds the three bases that a substitution of b may give.
OTHER = {b: bytes(c for c in BASES if c != b) for b in BASES}
# Approximate human chromosome lengths in Mb, for spreading arrays and their positions.
CHROMOSOMES = [
    ("1", 248), ("2", 242), ("3", 198), ("4", 190), ("5", 181), ("6", 171), ("7", 159),
    ("8", 145), ("9", 138), ("10", 134), ("11", 135), ("12", 133), ("13", 114), ("14", 107),
    ("15", 102), ("16", 90), ("17", 83), ("18", 80), ("19", 59), ("20", 64), ("21", 47),
    ("22", 51), ("X", 156), ("Y", 57),
]
PENTAMER = b"ATTCC"


def random_bases(rng, n, at):
    """n random bases with an expected A+T fraction of `at`."""
    if n <= 0:
        return b""
    return bytes(rng.choices(BASES, cum_weights=(at / 2, 0.5, 1 - at / 2, 1.0), k=n))


def primitive(unit):
    """The shortest unit whose repetition gives `unit`."""
    n = len(unit)
    for d in range(1, n):
        if n % d == 0 and unit[:d] * (n // d) == unit:
            return unit[:d]
    return unit


def random_unit(rng, length, at):
    """A random unit of `length` bases without a shorter period."""
    while True:
        unit = random_bases(rng, length, at)
        if len(primitive(unit)) == length:
            return unit


def event_positions(rng, length, rate):
    """Sorted positions in [0, length) at which an event of probability `rate` per base happens,
    drawn as geometric gaps so that the cost follows the number of events, not of bases."""
    if rate <= 0 or length <= 0:
        return []
    log_keep = math.log1p(-rate)
    positions = []
    pos = -1
    while True:
        pos += 1 + int(math.log(1.0 - rng.random()) / log_keep)
        if pos >= length:
            return positions
        positions.append(pos)


def substitute(rng, seq, positions):
    """Replaces the base at each position of the bytearray `seq` by another base."""
    for p in positions:
        seq[p] = OTHER[seq[p]][int(rng.random() * 3)]


def mutate(rng, seq, sub_rate, indel_rate, at):
    """seq with independent substitutions and 1-3 bp insertions or deletions per base."""
    seq = bytearray(seq)
    substitute(rng, seq, event_positions(rng, len(seq), sub_rate))
    indels = event_positions(rng, len(seq), indel_rate)
    if not indels:
        return bytes(seq)
    pieces = []
    kept_from = 0
    for p in indels:
        if p < kept_from:
            continue  # inside a deletion already made
        pieces.append(seq[kept_from:p])
        size = rng.randint(1, 3)
        if rng.random() < 0.5:
            pieces.append(random_bases(rng, size, at))
            kept_from = p
        else:
            kept_from = p + size
    pieces.append(seq[kept_from:])
    return b"".join(pieces)


def diverged(rng, monomer, divergence, at):
    """A copy of `monomer` with round(divergence * length) substitutions at distinct positions
    and, in one copy of five, a one-base insertion or deletion."""
    copy = bytearray(monomer)
    count = max(1, round(divergence * len(copy))) if divergence > 0 else 0
    substitute(rng, copy, sorted(rng.sample(range(len(copy)), min(count, len(copy)))))
    if len(copy) > 20 and rng.random() < 0.2:
        p = rng.randrange(len(copy))
        if rng.random() < 0.5:
            copy[p:p] = random_bases(rng, 1, at)
        else:
            del copy[p]
    return bytes(copy)


def hor_unit(rng, monomer_len, order, divergence, at):
    """A higher-order unit of `order` monomers diverged from one base monomer; order 1 is the
    base monomer itself."""
    base = random_unit(rng, monomer_len, at)
    if order == 1:
        return base
    while True:
        unit = b"".join(diverged(rng, base, rng.uniform(*divergence), at) for _ in range(order))
        if len(primitive(unit)) == len(unit):
            return unit


def pentamer_variant(rng, substitutions):
    """ATTCC with the given number of substitutions."""
    copy = bytearray(PENTAMER)
    substitute(rng, copy, sorted(rng.sample(range(5), substitutions)))
    return bytes(copy)


def hsat3_unit(rng):
    """The ATTCC pentamer, rotated, or a short run of its variants: most HSat3 arrays read as
    plain pentamers, some with a period of 10-20 bp of variant pentamers, some with a 4 or 6 bp
    unit from a lost or gained base."""
    r = rng.random()
    if r < 0.6:
        unit = PENTAMER
    elif r < 0.8:
        unit = PENTAMER + b"".join(pentamer_variant(rng, 1) for _ in range(rng.randint(1, 3)))
    else:
        copy = bytearray(PENTAMER)
        if rng.random() < 0.5:
            copy.insert(rng.randrange(6), BASES[rng.randrange(4)])
        else:
            del copy[rng.randrange(5)]
        unit = bytes(copy)
    unit = primitive(unit)
    shift = rng.randrange(len(unit))
    return unit[shift:] + unit[:shift]


def hsat2_unit(rng):
    """A 23-26 bp unit of ATTCC-like pentamers, as HSat2's."""
    while True:
        unit = bytearray(b"".join(pentamer_variant(rng, rng.choice((0, 0, 1))) for _ in range(5)))
        target = rng.randint(23, 26)
        while len(unit) > target:
            del unit[rng.randrange(len(unit))]
        while len(unit) < target:
            unit.insert(rng.randrange(len(unit) + 1), BASES[rng.randrange(4)])
        if len(primitive(bytes(unit))) == len(unit):
            return bytes(unit)


def alpha_hor(rng):
    return hor_unit(rng, 171, rng.randint(2, 20), (0.10, 0.30), 0.62)


def alpha_monomeric(rng):
    return random_unit(rng, 171, 0.62)


# Satellite kinds: how to draw one array's unit (unit(rng) -> bytes), the ranges of its per-base
# substitution and indel rates, and the substitution rate of the unit's drift between blocks.
KINDS = {
    "alpha_hor": dict(unit=alpha_hor, sub=(0.005, 0.03), indel=(0.0005, 0.003), drift=0.002),
    # Monomeric alpha: neighbouring monomers differ far more than HOR copies do.
    "alpha_monomeric": dict(unit=alpha_monomeric, sub=(0.04, 0.10), indel=(0.001, 0.005),
                            drift=0.01),
    "hsat3": dict(unit=hsat3_unit, sub=(0.01, 0.05), indel=(0.001, 0.005), drift=0.0),
    "hsat2": dict(unit=hsat2_unit, sub=(0.01, 0.04), indel=(0.001, 0.004), drift=0.0),
    "hsat1a": dict(unit=lambda rng: random_unit(rng, 42, 0.75), sub=(0.01, 0.04),
                   indel=(0.0005, 0.003), drift=0.0),
    "beta": dict(unit=lambda rng: hor_unit(rng, 68, rng.randint(1, 6), (0.10, 0.25), 0.5),
                 sub=(0.01, 0.04), indel=(0.0005, 0.003), drift=0.002),
    "gamma": dict(unit=lambda rng: random_unit(rng, 220, 0.42), sub=(0.01, 0.05),
                  indel=(0.0005, 0.003), drift=0.003),
    "long_unit": dict(unit=lambda rng: random_unit(rng, rng.choice(
        (rng.randint(340, 2500), 1400, 3300)), 0.55), sub=(0.005, 0.03), indel=(0.0005, 0.002),
        drift=0.001),
    "small": dict(unit=lambda rng: random_unit(rng, int(20 * 10 ** rng.random()), 0.6),
                  sub=(0.01, 0.04), indel=(0.0005, 0.003), drift=0.0),
}
COMPOSITE_PARTS = ("alpha_hor", "alpha_monomeric", "hsat3", "hsat2", "beta", "gamma")

# Array classes of each preset: (kind, share of the bases, shortest and longest array in bp).
PRESETS = {
    "genome": dict(total_mb=200, flank=(0.15, 200), classes=[
        ("alpha_hor", 0.36, 50_000, 5_000_000),
        ("alpha_monomeric", 0.06, 5_000, 300_000),
        ("hsat3", 0.27, 10_000, 8_000_000),
        ("hsat2", 0.10, 10_000, 5_000_000),
        ("hsat1a", 0.04, 10_000, 2_000_000),
        ("beta", 0.04, 5_000, 1_000_000),
        ("gamma", 0.02, 5_000, 300_000),
        ("long_unit", 0.05, 10_000, 1_000_000),
        ("composite", 0.04, 50_000, 2_000_000),
        ("small", 0.02, 2_000, 20_000),
    ]),
    "alpha": dict(total_mb=50, flank=(0.5, 5_000), classes=[
        ("alpha_hor", 0.80, 20_000, 3_000_000),
        ("alpha_monomeric", 0.20, 20_000, 3_000_000),
    ]),
}


def tandem(rng, unit, length, drift):
    """`length` bases of `unit` repeated from a random phase, in blocks of 20-200 copies
    between which the unit takes substitutions at the rate `drift`."""
    shift = rng.randrange(len(unit))
    unit = bytearray(unit[shift:] + unit[:shift])
    if drift <= 0:
        return (bytes(unit) * (length // len(unit) + 1))[:length]
    out = bytearray()
    while len(out) < length:
        out += bytes(unit) * rng.randint(20, 200)
        substitute(rng, unit, event_positions(rng, len(unit), drift))
    del out[length:]
    return bytes(out)


def satellite(rng, kind, length):
    spec = KINDS[kind]
    repeat = tandem(rng, spec["unit"](rng), length, spec["drift"])
    return mutate(rng, repeat, rng.uniform(*spec["sub"]), rng.uniform(*spec["indel"]), 0.6)


def composite(rng, length):
    """2-4 blocks of different satellites side by side, as at centromere transitions."""
    parts = rng.sample(COMPOSITE_PARTS, rng.randint(2, 4))
    cuts = sorted(rng.sample(range(1, 20), len(parts) - 1))
    bounds = [0] + [length * c // 20 for c in cuts] + [length]
    return b"".join(satellite(rng, kind, bounds[i + 1] - bounds[i]) for i, kind in enumerate(parts))


def plan_arrays(rng, preset, total_bp):
    """(kind, length, seed) of every array: each class is filled with log-uniform lengths up to
    its share of the total; the last array takes what is left when that is long enough."""
    arrays = []
    for kind, share, shortest, longest in preset["classes"]:
        budget = round(share * total_bp)
        while budget >= shortest:
            length = int(shortest * (longest / shortest) ** rng.random())
            length = min(length, budget)
            arrays.append((kind, length, rng.getrandbits(64)))
            budget -= length
    return arrays


def place(rng, arrays):
    """Spreads the arrays over the chromosomes by their lengths and gives each a start: arrays
    in genomic order, apart by gaps that share out what the chromosome leaves free."""
    weights = [mb for _, mb in CHROMOSOMES]
    by_chromosome = [[] for _ in CHROMOSOMES]
    rng.shuffle(arrays)
    for array in arrays:
        by_chromosome[rng.choices(range(len(CHROMOSOMES)), weights=weights)[0]].append(array)
    placed = []
    for (name, mb), members in zip(CHROMOSOMES, by_chromosome):
        free = max(mb * 1_000_000 - sum(a[1] for a in members), 100_000 * (len(members) + 1))
        gaps = sorted(rng.randrange(free) for _ in members)
        used = 0
        for gap, array in zip(gaps, members):
            placed.append((name, gap + used, array))
            used += array[1]
    return placed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--preset", choices=sorted(PRESETS), default="genome")
    parser.add_argument("--total-mb", type=float, help="length of the arrays in Mb before "
                        "flanks and indels (1 Mb = 1,000,000 bp; default: the preset's)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--wrap", type=int, default=80, help="bases per line, 0 = one line")
    parser.add_argument("--out", default="-")
    args = parser.parse_args()

    preset = PRESETS[args.preset]
    total_bp = round((args.total_mb or preset["total_mb"]) * 1_000_000)
    rng = random.Random(args.seed)
    placed = place(rng, plan_arrays(rng, preset, total_bp))
    flank_prob, flank_max = preset["flank"]
    out = sys.stdout.buffer if args.out == "-" else open(args.out, "wb")
    # A chromosome's intervals do not overlap: a record (flanks included) may end up to one
    # flank's length past the planned repeat, so the next start moves along with it.
    last_end = {}
    for chrom, start, (kind, length, seed) in placed:
        # Each array draws from its own generator, so a class's arrays do not depend on how
        # many bases another class drew.
        array_rng = random.Random(seed)
        repeat = composite(array_rng, length) if kind == "composite" else satellite(
            array_rng, kind, length)
        if array_rng.random() < 0.4:
            repeat = repeat.translate(COMPLEMENT)[::-1]
        flanks = [random_bases(array_rng, array_rng.randint(1, flank_max), 0.6)
                  if array_rng.random() < flank_prob else b"" for _ in range(2)]
        sequence = flanks[0] + repeat + flanks[1]
        start = max(start, last_end.get(chrom, 0) + 1_000)
        last_end[chrom] = start + len(sequence)
        out.write(b">chr%s_%d_%d\n" % (chrom.encode(), start, start + len(sequence)))
        if args.wrap > 0:
            sequence = b"\n".join(sequence[i:i + args.wrap]
                                  for i in range(0, len(sequence), args.wrap))
        out.write(sequence + b"\n")
    if out is not sys.stdout.buffer:
        out.close()


if __name__ == "__main__":
    main()
