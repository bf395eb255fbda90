#!/usr/bin/env python3
"""The bench's statistics: how far a ratio between two programs can be
trusted, from runs that were interleaved round by round.

Each round ran every program once, one after the other, so the two runs of
one round met about the same load on the machine: their ratio is the figure
to look at, one per round. Of these per-round ratios the bench reports

- the median, the ratio that it stands for;
- a 95 % interval of that median by the bootstrap (the rounds drawn again
  with replacement, the median taken of each draw, the 2.5 % and 97.5 %
  points of those medians); the draws come from a fixed seed, so the same
  runs always give the same interval;
- the interquartile range of the per-round ratios, which shows how much one
  round says on its own.

A difference tells from the noise when its interval leaves out the value it
is compared with (1.00 for two builds of the same program, or a target).

Python's standard library only. `python3 stats.py --self-check` checks the
helpers on samples whose answers are known.
"""
import random
import statistics

LEVEL = 0.95
RESAMPLES = 4000
SEED = 22


def paired_ratios(a, b):
    """The ratios a/b of the rounds that both have; a and b map round -> value."""
    return [a[r] / b[r] for r in sorted(a) if r in b and b[r]]


def quartiles(xs):
    """(first quartile, median, third quartile) of xs, interpolated between the
    values themselves (so never outside them)."""
    xs = sorted(xs)
    if len(xs) == 1:
        return xs[0], xs[0], xs[0]
    q1, q2, q3 = statistics.quantiles(xs, n=4, method="inclusive")
    return q1, q2, q3


def _percentile(sorted_xs, p):
    """The p-quantile (0 <= p <= 1) of an already sorted list, interpolated."""
    pos = p * (len(sorted_xs) - 1)
    lo = int(pos)
    hi = min(lo + 1, len(sorted_xs) - 1)
    return sorted_xs[lo] + (sorted_xs[hi] - sorted_xs[lo]) * (pos - lo)


def median_interval(xs, level=LEVEL, resamples=RESAMPLES, seed=SEED):
    """A bootstrap interval (percentile method) of the median of xs at the
    given confidence level: (low, high). One value gives no interval: that
    value twice."""
    xs = list(xs)
    n = len(xs)
    if n == 0:
        raise ValueError("no values")
    if n == 1:
        return xs[0], xs[0]
    rng = random.Random(seed)
    medians = sorted(statistics.median(rng.choices(xs, k=n)) for _ in range(resamples))
    tail = (1 - level) / 2
    return _percentile(medians, tail), _percentile(medians, 1 - tail)


class Comparison:
    """The per-round ratios of a against b and what they say."""

    def __init__(self, a, b):
        self.ratios = paired_ratios(a, b)
        self.rounds = len(self.ratios)
        if self.rounds:
            self.q1, self.median, self.q3 = quartiles(self.ratios)
            self.low, self.high = median_interval(self.ratios)
        else:
            self.q1 = self.median = self.q3 = self.low = self.high = None

    def half_width(self):
        """Half the interval's width, as a share of the median (0.02 = ±2 %)."""
        if not self.rounds or not self.median:
            return None
        return (self.high - self.low) / 2 / self.median

    def verdict(self, limit):
        """Against a limit that the ratio should not pass: "yes" when the
        whole interval is at or below it, "no" when the whole interval is
        above it, "noise" when the interval holds it."""
        if not self.rounds:
            return None
        if self.high <= limit:
            return "yes"
        if self.low > limit:
            return "no"
        return "noise"


def rounds_for(half_width, rounds, wanted):
    """How many rounds would bring an interval of relative half-width
    `half_width`, measured with `rounds` rounds, down to `wanted`: the width
    of a median's interval shrinks with the square root of the rounds."""
    return max(rounds, int(-(-rounds * (half_width / wanted) ** 2 // 1)))


def _self_check():
    # Quartiles of 1..9: 3, 5, 7 with the inclusive method.
    assert quartiles(range(1, 10)) == (3, 5, 7), quartiles(range(1, 10))
    assert quartiles([4.0]) == (4.0, 4.0, 4.0)

    # Pairing: only the rounds both programs have, a zero skipped.
    assert paired_ratios({1: 2.0, 2: 3.0, 3: 5.0}, {1: 1.0, 3: 0.0, 4: 1.0}) == [2.0]

    # The same runs give the same interval (a fixed seed).
    xs = [1.0 + 0.01 * ((7 * i) % 13) for i in range(31)]
    assert median_interval(xs) == median_interval(xs)

    # Known answer: ratios drawn from a log-normal spread of 10 % around 1.20.
    # The interval holds the true median, lies inside the values, and its
    # half-width is near what theory says for a median, 1.96 * 1.2533 *
    # sigma / sqrt(n), here about 2.8 % with 61 rounds (not exactly, the
    # draws are few): within a factor of two.
    rng = random.Random(1)
    sample = [1.20 * rng.lognormvariate(0, 0.10) for _ in range(61)]
    c = Comparison({i: v for i, v in enumerate(sample)}, {i: 1.0 for i in range(61)})
    assert c.rounds == 61
    assert c.low < 1.20 < c.high, (c.low, c.high)
    assert min(sample) <= c.low <= c.median <= c.high <= max(sample)
    assert 0.014 < c.half_width() < 0.056, c.half_width()

    # Four times the rounds, about half the width.
    big = [1.20 * rng.lognormvariate(0, 0.10) for _ in range(244)]
    wide = Comparison({i: v for i, v in enumerate(sample)}, {i: 1.0 for i in range(61)}).half_width()
    narrow = Comparison({i: v for i, v in enumerate(big)}, {i: 1.0 for i in range(244)}).half_width()
    assert 0.3 < narrow / wide < 0.75, (narrow, wide)

    # Coverage: of 100 samples of 21 rounds, the 95 % interval holds the true
    # median in about 95 (the percentile bootstrap of a median is a little
    # narrow with fewer rounds): at least 85 here.
    held = 0
    for k in range(100):
        r = random.Random(100 + k)
        s = [r.lognormvariate(0, 0.2) for _ in range(21)]
        low, high = median_interval(s, resamples=400, seed=k)
        held += low <= 1.0 <= high
    assert held >= 85, held

    # The verdicts against a limit.
    c.low, c.high = 1.00, 1.04
    assert c.verdict(1.05) == "yes"
    c.low, c.high = 1.06, 1.10
    assert c.verdict(1.05) == "no"
    c.low, c.high = 1.03, 1.07
    assert c.verdict(1.05) == "noise"

    # Rounds needed: ±10 % with 21 rounds to ±2.5 %: 16 times as many.
    assert rounds_for(0.10, 21, 0.025) == 336
    assert rounds_for(0.01, 21, 0.025) == 21
    print("stats: self-check passed")


if __name__ == "__main__":
    import sys

    if sys.argv[1:] == ["--self-check"]:
        _self_check()
    else:
        print(__doc__)
