import hashlib
import math
import os
import subprocess
import sys
import textwrap
import threading
import time
from decimal import Decimal

import pytest

import optional
from gyrelle._native import Fraction, PuzzleError, Real, Recipe, Shape, evaluate

SQRT2 = Real.parse("sqrt(2)")
SQRT3 = Real.parse("sqrt(3)")
SQRT5 = Real.parse("sqrt(5)")


def R(n):
    return Real.from_int(n)


def shortest_positional(x):
    s = format(Decimal(repr(x)), "f")
    return s.rstrip("0").rstrip(".") if "." in s else s


def test_arithmetic_across_fields():
    assert SQRT5 * SQRT5 == R(5) and SQRT5 != R(5)
    assert abs(float(SQRT2 + SQRT3) - 3.14626436994197) < 1e-12
    assert (SQRT2 + SQRT3) * (SQRT2 + SQRT3) == R(5) + R(2) * Real.parse("sqrt(6)")
    phi = Real.parse("(1+sqrt(5))/2")
    assert phi * phi == phi + R(1) and R(1) / phi == phi - R(1)
    a, b = SQRT2 + SQRT5, SQRT3 - R(7)
    assert (a / b) * b == a and (a - b) + b == a
    assert abs(-SQRT2) == SQRT2 and abs(R(2) - SQRT5) == SQRT5 - R(2)
    assert R(8).root(3) == R(2) and R(-8).root(k=3) == R(-2)
    assert SQRT2.root(2) * SQRT2.root(2) == SQRT2
    assert Shape.polyhedron("C", "1/3").offset() == Real.parse("1/3")
    assert Shape.plane(1, 0, 0, "sqrt(5)/5").offset() == SQRT5 / R(5)


def test_comparisons_and_signs_are_exact():
    close = SQRT2 + Real.parse("1/1000000000000000000")
    assert float(close) == float(SQRT2)
    assert SQRT2 < close and close > SQRT2 and SQRT2 != close and SQRT2 <= SQRT2 and not SQRT2 < SQRT2
    assert Real.parse("1414213562373095/1000000000000000") < SQRT2 < Real.parse("1414213562373096/1000000000000000")
    assert sorted([SQRT5, R(-1), SQRT2, R(2), SQRT3]) == [R(-1), SQRT2, SQRT3, R(2), SQRT5]
    assert [SQRT2.sign(), (SQRT2 - SQRT2).sign(), (SQRT2 - Real.parse("3/2")).sign()] == [1, 0, -1]


def test_failures():
    with pytest.raises(ZeroDivisionError, match="^Division by zero: "):
        R(1) / R(0)
    with pytest.raises(ZeroDivisionError):
        SQRT2 / (SQRT2 - SQRT2)
    with pytest.raises(ValueError):
        R(2).root(0)
    with pytest.raises(OverflowError) as e:
        Real.from_int(2**63)
    assert e.value.__notes__ == ["while processing 'n'"]
    with pytest.raises(TypeError) as e:
        Real.parse(5)
    assert e.value.__notes__ == ["while processing 'expr'"]
    with pytest.raises(PuzzleError):
        Real.parse("sqrt(")


def test_truth_is_being_nonzero():
    assert [bool(R(0)), bool(SQRT2 - SQRT2), bool(SQRT2), bool(R(-3)), bool(Real.parse("(sqrt(2)-1)^200"))] == [
        False, False, True, True, True]


def test_even_roots_of_negative_numbers_are_refused():
    for text, k in [("sqrt(-4)", 2), ("(0-2)^(1/2)", None), ("sqrt(1-sqrt(2))", 2)]:
        with pytest.raises((ValueError, PuzzleError)) as e:
            Real.parse(text)
        if k:
            assert e.type is ValueError and str(e.value) == f"even root (index {k}) of a negative number"
    with pytest.raises(ValueError, match=r"^even root \(index 4\) of a negative number$"):
        R(-16).root(4)
    assert Real.parse("cbrt(-8)") == R(-2) and R(-8).root(3) == R(-2)


def test_chains_of_any_length():
    assert Real.parse("+".join(["1"] * 257)) == R(257)
    assert Real.parse("-".join(["1"] * 20_001)) == R(-19_999)
    assert Real.parse("2" + "*2/2" * 5_000 + "*sqrt(2)") == R(2) * SQRT2
    with pytest.raises(PuzzleError, match="^expression nested too deeply$"):
        Real.parse("(" * 300 + "1" + ")" * 300)
    size = "+".join(["1/1000"] * 300)  # printed into the recipe's query text and read back
    assert Shape.polyhedron("C", size).offset() == Real.parse("3/10")
    assert Recipe.parse("?shell=C$1&cut=C$" + size).build().piece_count == 26


def test_only_reals_mix_and_there_is_no_hash():
    two = R(2)
    assert (two == 2) is False and (two == Fraction(2)) is False
    for other in (2, 2.0, Fraction(2), "2"):
        with pytest.raises(TypeError):
            two + other
        with pytest.raises(TypeError):
            other / two
        with pytest.raises(TypeError):
            two < other
    with pytest.raises(TypeError):
        hash(two)

    class Other:
        def __rmul__(self, left):
            return "reflected"

    assert two * Other() == "reflected"


@pytest.mark.parametrize("value, text", [
    (R(2), "2"), (Real.parse("1/2"), "0.5"), (R(-7), "-7"), (R(0), "0"),
    (Real.parse("1/3"), shortest_positional(1 / 3)),
    (R(10**18) * R(10**18), "1" + "0" * 36),
    (R(1) / (R(2**62) * R(2**62)), shortest_positional(2.0**-124)),
    (SQRT2, shortest_positional(2**0.5)),
])
def test_repr_is_the_shortest_positional_decimal(value, text):
    assert repr(value) == f"Real({text})"


def test_texts_and_intervals():
    assert str(R(3)).endswith(" in " + R(3).field)
    assert SQRT2.field.startswith("Q(root of ") and SQRT2.field.endswith("])")
    for value in (R(3), Real.parse("-2/7"), SQRT2, Real.parse("cbrt(2)") - SQRT3):
        lo, hi = value.interval()
        assert isinstance(lo, Fraction) and float(lo) <= float(value) <= float(hi)
    lo, hi = Real.parse("-2/7").interval()
    assert lo <= Fraction(-2, 7) <= hi


def test_class():
    assert Real.__doc__.startswith("A real algebraic number, held exactly as an element of a number field.")
    assert Real.from_int.__text_signature__ == "(n)" and Real.root.__text_signature__ == "($self, k)"
    with pytest.raises(TypeError):
        Real()


def test_threads_share_one_field():
    base = Real.parse("sqrt(13) + cbrt(3)")
    results = [None] * 8

    def work(i):
        x = base * R(i + 1)
        results[i] = (float(x), x.sign(), x > base)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    f = float(base)
    for i, (value, sign, bigger) in enumerate(results):
        assert value == pytest.approx(f * (i + 1), rel=1e-15) and sign == 1 and bigger == (i > 0)


# Short texts that took seconds to minutes: the double, and a digest of the number's text, its
# field's text after a float and a sign, as they were before (limits far below the old costs).
SLOW_TEXTS = [
    ("11^0.01-2/sqrt(4543416)", 1.0233304660220373, "a1943762c3e04b6e", 33),
    ("(0.5^0.01)/sqrt(493)", 0.04472663655170048, "525a594304e545d9", 14),
    ("(sqrt(15152))/11^0.01", 120.1769157495711, "fc10cecc9b2f6227", 26),
    ("7^0.01/sqrt(10.95)", 0.3081370502477694, "73b37b310c0a513d", 5),
    ("sqrt(2)-690^((18.7))", -1.2203319919473243e+53, "ef54814cee3c391d", 12),
    ("sqrt(sqrt(5322214790)*4^0.01)", 271.97776420265126, "9eedc0af7d6f6a00", 60),
    ("8214792632643^(6/5)/146^0.05", 2450745890907271.0, "c524d17a17b91b41", 60),
    ("((sqrt(69377857926))-11^0.01)", 263395.74474331463, "ebd55e506a5a00b7", 60),
    ("sqrt(94)-0.7/5^(0.01)", 9.006535604478238, "68dbb8699a7a4285", 34),  # a power of few terms, joined
    ("sqrt(3)+(727366892^0.79)", 10018100.014302732, "28803becc5f927c1", 4),  # a radical of a huge constant, joined
    ("122^0.1+0.1^(0.66+0.7)/6", 1.62399962747735, "20c5de99fe0d9107", 9.4),  # a join of degree 250
    ("sqrt(861.82)+(3033^0.01)^20", 34.326978001213796, "1b0f94eea015ea89", 3.3),  # a power of a joined image
    ("(27+5.6)^0.14/85.57^1.6", 0.001318669656316853, "4b0e80ef5e187c4d", 4.9),  # an image proven by its quotient
    ("sqrt((0.4)/(62851533-65^0.01))", 7.977596417458703e-05, "a1cf318b33c28fff", 5),  # a root's field, no products
]


# Roots of field numbers whose minimal polynomials have large coefficients or a large degree: the
# value, the float, the sign and the root's field as they were (old seconds last).
ROOT_TEXTS = [
    ("(14^136.1-(9))^(8/5)", 3.80926379763898e+249, "9ba017e6f04dc433", 46),
    ("(2+(46237^17)^0.01)^1.5", 23.52152851371752, "e29d4a3995c56628", 56),
    ("sqrt(0.3/345.14-0.86^0.01+9)", 2.828847168827828, "2de6c2b82122422b", 18),
    ("sqrt(48^18+(22^0.01-7))", 1352605460594688.0, "7dc851e9ed0d8bdb", 4.4),
    ("sqrt(2+7/303.0/6^(0.01))", 1.4222137879852668, "0d6667f984e5534a", 3.9),
    ("(2+8^(9/5))^8.98", 599834382244004.0, "8e14532c3317e2fd", 3.5),
]


@pytest.mark.parametrize("text, value, digest, old_seconds", SLOW_TEXTS + ROOT_TEXTS,
                         ids=[t[0] for t in SLOW_TEXTS + ROOT_TEXTS])
def test_large_coefficients_at_speed(text, value, digest, old_seconds):
    start = time.perf_counter()
    x = evaluate(text)
    s, f, sign, s2 = str(x), float(x), x.sign(), str(x)
    assert time.perf_counter() - start < optional.seconds(min(4, max(2, old_seconds / 3)))
    assert f == value
    assert hashlib.sha1(f"{s}|{f!r}|{sign}|{s2}|{x.field}".encode()).hexdigest()[:16] == digest


def evaluated_as_before(text, value, digest):
    """The double, and a digest of the number's text and its field's after a float and a sign."""
    x = evaluate(text)
    s, f, sign, s2 = str(x), float(x), x.sign(), str(x)
    return f == value and hashlib.sha1(f"{s}|{f!r}|{sign}|{s2}|{x.field}".encode()).hexdigest()[:16] == digest


def test_sums_that_are_a_joins_generator_skip_its_images():
    # x + y and x − y that come to (x0 ± y0) ± y1·gamma in a fresh join of degree 200 or 250: about
    # 1 s of CPU each before, most of it writing the first generator in powers of gamma.
    start = time.process_time()
    for text, value, digest in (("87^0.856+3.1^1.5", 51.19098570543825, "8d51c1deb1ce3ea3"),
                                ("1.9^0.33+623^(9/2)", 3760072422860.296, "c66ceecd7c961765"),
                                ("(3.1^1.5-3)-(87^0.856*(-1)+2)", 46.19098570543825, "05da0c59d760c8a6")):
        assert evaluated_as_before(text, value, digest), text
    assert time.process_time() - start < optional.seconds(0.8)

def test_numbers_rewritten_into_a_fresh_join_at_speed():
    # A dense number of the first field taken as one binomial sum over the second, and sums of
    # many terms with long, unlike denominators added as integers: 0.27 and 0.40 s of CPU before.
    start = time.process_time()
    for text, value, digest in (("sqrt(459)-7^0.3+56^(8/3)", 45921.962321851264, "3d033945fc68c931"),
                                ("65^0.25-sqrt(8948173)/3^(1/9)", -2644.7687625615763, "f0e1b5689abc2938")):
        assert evaluated_as_before(text, value, digest), text
    assert time.process_time() - start < optional.seconds(0.6)

def test_a_number_alone_in_a_fresh_join_is_summed_by_horners_rule():
    # Σ w^l·Q_l as ((Q_2·w + Q_1)·w + Q_0): the cube checked against the power in its own field.
    x = evaluate("(1+7^0.3)^5*cbrt(3)")
    assert x * x * x == evaluate("3*(1+7^0.3)^15") and x * x * x != evaluate("3*(1+7^0.3)^15+1/10^40")
    assert evaluated_as_before("(1+7^0.3)^5*cbrt(3)", 245.0370711598488, "425355ceada46993")

def test_sparse_numbers_rewritten_into_a_fresh_join_at_speed():
    # A number of few terms, far apart, taken as one binomial sum over the other field of a fresh
    # join of degree 200 instead of a power per term: 8 s before where it now takes 3 s.
    start = time.perf_counter()
    assert evaluated_as_before("0.27^2.6*0.2^0.05*sqrt(36995)", 5.89751158152568, "77742ee423f3e294")
    assert time.perf_counter() - start < optional.seconds(5.5)

def test_roots_of_powers_take_the_factor_of_the_power_of_the_base():
    # The root's factor is the minimal polynomial of base^(e/k) (or of its negative), as factoring
    # the minimal polynomial of the power in x^k finds it: 18 s of CPU before for the first.
    start = time.process_time()
    for text, value, digest in (("sqrt((0.567*1+8.2^0.23)^4)", 4.7937872363296865, "78b74d44c5619f94"),
                                ("((2^(1/3)-2)^6)^(1/6)", 0.7400789501051268, "a600dd0b3858c40d")):
        assert evaluated_as_before(text, value, digest), text
    assert time.process_time() - start < optional.seconds(4.5)

def test_long_minimal_polynomial_of_a_root_is_found_modulo_primes():
    # Degree 9, coefficients of 1.37 million bits: elimination over the rationals found them in 49 s
    # of CPU before factoring refused them, the primes in 8 s, the traces in about 1 s.
    start = time.process_time()
    with pytest.raises(ValueError, match="^polynomial coefficient bits 1365526 exceeds the factoring limit of 65536$"):
        evaluate("(65298+(0.8)^(4/9))^891.1")
    assert time.process_time() - start < optional.seconds(5)


# Signs and floats of numbers with long coefficients: the sign, the float and the field's text after
# each are as they were before the narrowing was estimated instead of searched step by step.
LONG_SIGNS = [
    ("(7-sqrt(6.6))^200000", 1, "e74aebbf302e4103"),
    ("(sqrt(6.19)-5)^300001", -1, "b19d9eddd27cd095"),
    ("0.93^(4+7^7)-sqrt(83/6)*0.67", -1, "55f87e548b4d62ce"),
    # Dense, over a dyadic interval: the ends summed by Horner's rule.
    ("2369069^(0.01)/3/sqrt(677)^67", 1, "92ab8c6cb43b7d40"),
]


@pytest.mark.parametrize("text, sign, digest", LONG_SIGNS, ids=[t[0] for t in LONG_SIGNS])
def test_signs_of_long_coefficients_keep_their_intervals(text, sign, digest):
    start = time.perf_counter()
    x = evaluate(text)
    got = x.sign()
    s = str(x)
    f = float(x)
    s2 = str(x)
    assert time.perf_counter() - start < optional.seconds(10)
    assert got == sign
    assert hashlib.sha1(f"{got}|{s}|{f!r}|{s2}|{x.field}".encode()).hexdigest()[:16] == digest


def test_sign_of_coefficients_of_millions_of_bits_at_speed():
    # Degree 5, coefficients of 6.4 million bits cancelling to 1.4 million: 7.5 s before, each
    # probe of the narrowing summing the exact ends.
    x = evaluate("(3/(2^0.2+1))^3000000")
    start = time.process_time()
    got = x.sign()
    f = float(x)
    assert time.process_time() - start < optional.seconds(5)
    s = str(x)
    assert hashlib.sha1(f"{got}|{s}|{f!r}|{s}|{x.field}".encode()).hexdigest()[:16] == "b33e868d588b66e8"


def test_inverse_of_a_long_monomial_is_written_at_once():
    # 1/(a·alpha^k) is the power of the inverse: a of 62 million bits in Q(sqrt(2.31)), where the
    # pseudo-division's gcds took 7.5 s of CPU before, and of 90 million bits in Q(2^(1/25)),
    # where the solve modulo primes ran for more than 25 minutes.
    start = time.process_time()
    for quotient, product in (("(2.437)/((2.31^1.5)^2858465)", "2.437*(1/2.31^1.5)^2858465"),
                              ("999^(6/2)*5/((8^2)^0.06)^126^4", "999^3*5*(1/(8^2)^0.06)^126^4")):
        x = evaluate(quotient)
        assert x == evaluate(product) and x.sign() == 1, quotient
    assert time.process_time() - start < optional.seconds(3)


def test_quotient_by_a_number_of_a_small_field_inverts_it_before_the_join():
    # 1/y in y's quartic field rather than in the join of degree 64 with the dividend's: 1.8 s of CPU
    # before (67 s for a y of 3.9 million bits). The quotient is the one Real's division forms,
    # which inverts in the joined field.
    start = time.process_time()
    evaluate("7^(1/16)/(61^3500-197^0.25+1)")
    assert time.process_time() - start < optional.seconds(0.5)
    for a, b in (("7^(1/16)", "61^35-197^0.25+1"), ("23^0.25", "3^200-5^(1/3)*2"), ("2^(1/8)+1", "(2/3)^90-5^(1/4)")):
        x, y = evaluate(f"({a})/({b})"), evaluate(a) / evaluate(b)
        assert (str(x), x.field) == (str(y), y.field), a
    # Its sign and float from the exact ends at each narrowing test, over a denominator of a million
    # bits cleared once: 0.44 s before, when each test cleared it again. The least of three fresh
    # numbers' times, since a shared machine slows single runs by half again.
    best = math.inf
    for _ in range(3):
        x = evaluate("23^0.25/(61^162444-197^0.25)")
        start = time.process_time()
        assert x.sign() == 1 and float(x) == 0
        best = min(best, time.process_time() - start)
    assert best < optional.seconds(0.4)


def test_powers_too_small_to_narrow_take_their_bases_sign():
    # The field's interval cannot be narrowed far enough to part this power (about 2^-1.2e6) from
    # zero: its sign, double and order against a number whose double is not zero come from its
    # base. Before, each raised ValueError, the sign after 26 s.
    x = evaluate("(3813^0.01-sqrt(2))^869^2")
    start = time.process_time()
    assert x.sign() == -1
    f = float(x)
    assert f == 0 and math.copysign(1, f) == -1
    assert x < evaluate("1/2")
    assert time.process_time() - start < optional.seconds(12)


# Signs of huge powers, whose field's interval the search narrows by millions of steps or by tens of
# thousands of steps from an integer interval: each took 1 to 2 s, together 4.6 s.
HUGE_POWER_SIGNS = [
    ("292^(7601/5)", 1, "6cc6253f2e9b7a25"),
    ("(((sqrt(17))-1^6)^98750)^20", 1, "041c9a27d6951a99"),
    ("532.6+(-32343^375.9)", -1, "b63ceb9c592b00cc"),
]


def test_signs_of_huge_powers_at_speed():
    numbers = [evaluate(text) for text, _, _ in HUGE_POWER_SIGNS]
    start = time.perf_counter()
    signs = [x.sign() for x in numbers]
    assert time.perf_counter() - start < optional.seconds(2)
    for x, got, (_, sign, digest) in zip(numbers, signs, HUGE_POWER_SIGNS):
        s = str(x)
        f = float(x)
        s2 = str(x)
        assert got == sign
        assert hashlib.sha1(f"{got}|{s}|{f!r}|{s2}|{x.field}".encode()).hexdigest()[:16] == digest


def test_values_of_one_signed_coefficients_take_signs_and_infinite_floats_at_once():
    # 5030/alpha, alpha = 4765^(5274/55) isolated in [0, 4765^5274]: the search halved that interval
    # tens of thousands of times, powering its ends at each probe (0.6 s). The square's coefficients
    # are all positive and its constant is past 2^1024: sign and float took 0.7 s between them.
    numbers = [(evaluate("5030/4765^(49/55+95)"), 1, 0.0, "f72bb42d5c0ce369"),
               (evaluate("(1.5^6000000+3^(1/5))^2"), 1, math.inf, "cd6f643360428456")]
    start = time.process_time()
    answers = [(x.sign(), float(x)) for x, _, _, _ in numbers]
    assert time.process_time() - start < optional.seconds(0.2)
    for (x, sign, value, digest), (got, f) in zip(numbers, answers):
        s = str(x)
        assert (got, f) == (sign, value)
        assert hashlib.sha1(f"{got}|{s}|{f!r}|{s}|{x.field}".encode()).hexdigest()[:16] == digest


def test_sign_over_a_wide_isolating_interval_at_speed():
    # A join of degree 250 whose generator's interval starts out reaching past 10^286, with
    # coefficients of 131,000 bits: the sign and the float took 1.5 s, mostly in exact enclosures
    # over intervals far too wide to settle anything.
    text = "(94686^(6/12))^15-255^0.952"
    x = evaluate(text)
    start = time.perf_counter()
    got = x.sign()
    f = float(x)
    assert time.perf_counter() - start < optional.seconds(1)
    s = str(x)
    s2 = str(x)
    assert got == 1 and f == 2.0996324519743227e+37
    assert hashlib.sha1(f"{s}|{f!r}|{got}|{s2}|{x.field}".encode()).hexdigest()[:16] == "bac64cc711842dc4"


def test_work_past_the_limits_is_refused_at_once():
    start = time.perf_counter()
    product = r"^a product of \d+ bits or more exceeds the limit of 268435456 bits of an integer$"
    for text in ("((1.451)/sqrt(3))^(4.2^6)", "(((747^3)^0.01)^409)^(330^3)", "((20^96.83))^905275/69740-6+4"):
        with pytest.raises(MemoryError, match=product):
            evaluate(text)
    with pytest.raises(ValueError, match="^polynomial coefficient bits 665063 exceeds the factoring limit of 65536$"):
        evaluate("(349^(3^9)-sqrt(16.7))^(2/5)")
    # Joins whose generators would take 140 to 280 million bits, each a minute or more before.
    joined = r"^common field of degree (200|250) with coefficients of \d+ bits would take about \d+ bits, " \
             r"past the limit of 67108864 bits of a common field$"
    for text in ("5^(0.97+(74))*sqrt(4858)", "814.33^0.5-(0.73^18)^(1*0.748)", "sqrt(32)/9951706331^8.41"):
        with pytest.raises(ValueError, match=joined):
            evaluate(text)
    assert time.perf_counter() - start < optional.seconds(3)
    # The cube itself takes about a second; eliminating towards its square root's polynomial ran for
    # hours.
    start = time.perf_counter()
    with pytest.raises(ValueError, match=r"^minimal polynomial of a number of degree 5 would have coefficients of "
                                         r"about \d+ bits, past the limit of 16777216 bits of a root$"):
        evaluate("sqrt((128.2^871839+(9)^0.1)^3)")
    assert time.perf_counter() - start < optional.seconds(8)
    # The inverse of a power whose denominator alone would pass the limit, which its search never
    # reached: the power takes about a second.
    start = time.perf_counter()
    with pytest.raises(MemoryError, match=r"^a product of 280500001 bits or more exceeds the limit of 268435456 "):
        evaluate("1/(2+7^(1/256))^1100000")
    assert time.perf_counter() - start < optional.seconds(10)
    # A sum with a rational put off whose first product would pass the limit: refused before the
    # power is formed, 0.8 s each before.
    start = time.perf_counter()
    for text, bits in (("47^12-(9^85306163-100)", 270414139), ("1/3+7^478^3", 306606258)):
        with pytest.raises(MemoryError, match=f"^a product of {bits} bits or more exceeds the limit of 268435456 bits"):
            evaluate(text)
    assert time.perf_counter() - start < optional.seconds(0.3)
    # A rational's root keeps its own refusal.
    with pytest.raises(ValueError, match="^polynomial coefficient bits 34261774 exceeds the factoring limit of 65536$"):
        evaluate("8^11420587*33*209-79").root(3)


def test_inverse_of_a_long_power_is_the_power_of_the_inverse():
    # 1/x^e comes as (1/x)^e: 5 s before for the first, whose product with x^e checks it; the second
    # took 20 s, and its sign then raised at the narrowing limit, which the inverse's base decides.
    start = time.perf_counter()
    assert evaluate("(1+7^(1/16))^100000") * evaluate("1/(1+7^(1/16))^100000") == evaluate("1")
    assert time.perf_counter() - start < optional.seconds(1)
    start = time.perf_counter()
    assert evaluate("1/(1+7^(1/64))^1100000").sign() == 1
    assert time.perf_counter() - start < optional.seconds(12)


def test_signs_of_long_powers_take_their_counts_from_the_base():
    # The counts of refinement steps that part a long power from zero are bounded by its base's size
    # from both sides, and a one-signed number's search reads its own interval: 4.2 s and 0.95 s of
    # CPU before. Past the narrowing limit, the search that could only fail there is not run: the
    # sign and float of z took 4 s and 2.6 s, and the power's base decides them.
    x = evaluate("((0.7-5^(4/12))^10)^1084733")
    y = evaluate("(4^((7861)+1196))^(6/8)")
    z = evaluate("(3^(1/3)-1.4)^4000000")
    start = time.process_time()
    assert (x.sign(), y.sign(), z.sign(), float(z)) == (1, 1, 1, 0.0)
    assert time.process_time() - start < optional.seconds(3.5)
    assert float(x) == float("inf") and float(y) == float("inf")


def test_root_far_below_its_first_bound_is_reached_by_halving_the_count_of_steps():
    # The bisection for this 25th root halved its upper end, near 2^7100, 6,869 times, each time with
    # an exact power and comparison: 1.25 s of CPU. The interval it ends in is the same.
    start = time.process_time()
    x = evaluate("(3953150032+(731^3)^1.5)^6.640")
    assert time.process_time() - start < optional.seconds(0.4)
    assert x.field.endswith(" in [37453863360201468717735453827354719883877747645456433280241578562307901049028294328641,"
                            "37698659852751805114583397970017169033445576061439808661158190186898148768302989062815])")
    assert float(x) == 3.7612089538591316e+85


def test_powers_of_long_powers_of_small_primes_at_speed():
    # Each part a long power of small primes raised again, formed from the primes' own powers: 3.4 s
    # of CPU before, most of it in products by the long base. The values are those written at once.
    start = time.process_time()
    x = evaluate("(0.3^3000000)^17")
    y = evaluate("((9^485^2)^20)^17")
    assert (x.sign(), float(x), y.sign(), float(y)) == (1, 0.0, 1, float("inf"))
    took = time.process_time() - start
    assert x == evaluate("0.3^51000000") and y == evaluate("3^159953000")
    assert took < optional.seconds(3.3)


def test_a_power_whose_norm_is_past_the_limits_is_still_formed():
    # The base's denominator to the field's degree is past the size limit of integers while the
    # power itself is not: this used to end the call with a panic instead of the value.
    x = evaluate("((12^(3/11)/2/9)^22713232)^(4/4)")
    assert x.sign() == 1 and x == evaluate("(12^(3/11)/2/9)^22713232")


def refused_by_factoring_within(seconds, cases):
    """Whether each text is refused for the given coefficient bits, all within `seconds` of CPU."""
    start = time.process_time()
    for text, bits in cases:
        with pytest.raises(ValueError, match=f"^polynomial coefficient bits {bits} exceeds the factoring limit of 65536$"):
            evaluate(text)
    return time.process_time() - start < optional.seconds(seconds)


def test_roots_and_joins_past_the_factoring_limit_are_refused_from_their_sizes():
    # Each refusal names the very coefficient the factoring would meet; before, the roots formed
    # constants of up to 250 million bits and the join its whole resultant (about 14 s of CPU).
    assert refused_by_factoring_within(5, (
        ("((7/42^(9/11))^221^3)^(3/12)", 60604398), ("sqrt((0.033^(9/8))*66^949.7)", 460126),
        ("sqrt((8564^(5/6))^5224496)", 170632942), ("95-sqrt(921)^(7550042+9/0.40)", 148691837),
        ("cbrt(-(7/3^(1/12))^8274166)", 139371124), ("sqrt((1/7^(9/10))^20001)", 505350)))


def test_minimal_polynomials_of_long_numbers_are_found_from_their_traces():
    # Each refusal names the size of the power's minimal polynomial, its characteristic polynomial
    # from the traces in fields of degree 4 to 32: 21 s of CPU before, by elimination over the
    # rationals or modulo primes.
    assert refused_by_factoring_within(6, (
        ("((12.5^(1/5)+1/9)^7000)^(1/5)", 143455), ("((11^(2/5)-3)^12000)^(2/3)", 166338),
        ("((3^(1/5)+5/7)^7000)^(1/3)", 109960), ("(736^0.25-5/80513)^(1258-0.80)", 469636),
        ("((3^(1/32)-1/7)^5000)^(1/3)", 457102), ("((3^(1/24)+2/7)^3000)^(1/2)", 206885)))


def test_root_of_a_power_with_huge_parts_meets_its_refusal_at_speed():
    # The square root's power of 1 took the prime valuations of parts of 196 million bits (70 s of
    # CPU) for bounds that cannot pass the size limit at that exponent.
    start = time.process_time()
    with pytest.raises(RuntimeError, match="^exponent too large$"):
        evaluate("((322/33^0.05)^23520998)^0.5")
    assert time.process_time() - start < optional.seconds(10)


def test_tiny_numbers_have_signs_floats_and_orders():
    start = time.perf_counter()
    tiny = evaluate("(sqrt(2)-1)^110000")  # about 10^-42104
    assert (tiny.sign(), (-tiny).sign(), float(tiny), bool(tiny)) == (1, -1, 0.0, True)
    assert tiny > Real.from_int(0) and -tiny < Real.from_int(0)
    assert evaluate("(2^(1/256))^32") < evaluate("2^(1/8)+(sqrt(2)-1)^12000")
    assert time.perf_counter() - start < optional.seconds(4)


def test_close_numbers_of_two_radical_fields_compare_at_speed():
    # Fields of degree 256 and 8, parted only at about 2^-15000: 0.6 CPU seconds before.
    x, y = evaluate("(2^(1/256))^32"), evaluate("2^(1/8)+(sqrt(2)-1)^12000")
    start = time.process_time()
    assert x < y and not y < x
    assert time.process_time() - start < optional.seconds(0.35)


@pytest.mark.parametrize("a, op, b, answer", [
    ("3^0.01*sqrt(5)", "<", "sqrt(sqrt(7))", False),
    ("sqrt(5)", "<", "371^0.01-sqrt(1/10)", False),
    ("(2^(1/64))^8*(3^(1/3))", "==", "2^(1/8)*cbrt(3)", True),
])
def test_comparisons_across_fields_decide_at_once_and_remember(a, op, b, answer):
    x, y = evaluate(a), evaluate(b)
    compare = {"<": lambda: x < y, "==": lambda: x == y}[op]
    start = time.perf_counter()
    assert compare() == answer
    first = time.perf_counter() - start
    assert first < optional.seconds(3)  # 21 to 224 s before
    start = time.perf_counter()
    assert compare() == answer and (x <= y) == (answer or op == "==")
    assert time.perf_counter() - start < optional.seconds(0.2)


def test_comparisons_across_fields_are_remembered_in_every_form():
    # Once decided, the same pair in any order and by any operator costs a lookup (9 ms each before).
    x, y = evaluate("(2^(1/64))^8*(3^(1/3))"), evaluate("2^(1/8)*cbrt(3)")
    assert x < y or x == y
    start = time.perf_counter()
    for _ in range(10):
        assert (x == y, x < y, y < x, x >= y, y != x) == (True, False, False, True, False)
    assert time.perf_counter() - start < optional.seconds(0.1)
    # A number from elsewhere at the same value is another key, and is decided afresh.
    z = evaluate("2^(1/8)*cbrt(3)+(sqrt(2)-1)^200")
    assert y < z and not (z < y) and x < z


def test_first_equality_across_large_fields_is_proven_at_speed_in_a_fresh_process():
    # Degree 192 against degree 24, nothing remembered yet, on one thread: 0.11 s of CPU before, most
    # of it the proof that the one number is a root of the other's minimal polynomial, in the large
    # field's own basis. A number close below is told apart.
    code = """
        import time
        from gyrelle._native import evaluate
        x, y = evaluate("(2^(1/64))^8*(3^(1/3))"), evaluate("2^(1/8)*cbrt(3)")
        below = evaluate("2^(1/8)*cbrt(3)-1/10^90")
        start = time.process_time()
        same = x == y
        took = time.process_time() - start
        print(took, same, x == below, below < x, x < below)
    """
    root = os.path.dirname(os.path.dirname(os.path.abspath(sys.modules[evaluate.__module__].__file__)))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, PYTHONPATH=root, RAYON_NUM_THREADS="1"), cwd=root)
    assert done.returncode == 0, done.stderr
    took, *answers = done.stdout.split()
    assert answers == ["True", "False", "True", "False"]
    assert float(took) < optional.seconds(0.07)


def test_close_numbers_against_a_large_field_are_ordered_in_a_fresh_process():
    # The exact test of the degree-192 number runs beside its narrowing: numbers the narrowing parts
    # (1e-12 apart) and numbers only a further narrowing parts (1e-30) are ordered all the same.
    code = """
        from gyrelle._native import evaluate
        x = evaluate("(2^(1/64))^8*(3^(1/3))")
        for d in ("+1/10^12", "-1/10^12", "+1/10^30", "-1/10^30"):
            y = evaluate("2^(1/8)*cbrt(3)*(1" + d + ")")
            print(x < y, x == y, y < x, x != y)
    """
    root = os.path.dirname(os.path.dirname(os.path.abspath(sys.modules[evaluate.__module__].__file__)))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=300, env=dict(os.environ, PYTHONPATH=root), cwd=root)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "False", "False", "True", "False", "False", "True", "True"] * 2


def test_huge_powers_match_exact_arithmetic_and_leave_no_large_memory_behind():
    # Powers of a quadratic number against exact rational arithmetic, a monomial's power whose parts
    # share a factor, and a refusal whose product sizes are powers of two. Integers past a few MiB
    # live in large pages during the work: once the numbers are gone, none of those stays mapped.
    code = """
        import sys
        import time
        from fractions import Fraction as F
        from gyrelle._native import evaluate

        def large_pages_kib():
            with open("/proc/self/smaps") as f:
                return sum(int(line.split()[1]) for line in f if line.startswith("AnonHugePages:"))

        def power(a, b, r, e):
            # (a + b·x)^e with x² = r, by squaring.
            ra, rb, pa, pb = F(1), F(0), a, b
            while e:
                if e & 1:
                    ra, rb = ra * pa + rb * pb * r, ra * pb + rb * pa
                pa, pb, e = pa * pa + pb * pb * r, 2 * pa * pb, e >> 1
            return ra, rb

        def text(c):
            return str(c.numerator) if c.denominator == 1 else f"{c.numerator}/{c.denominator}"

        sys.set_int_max_str_digits(0)
        for e in (2, 3, 1001, 30001):
            a, b = power(F(3, 5), F(2), F(7, 3), e)
            want = f"{text(b)}x + {text(a)} in Q(root of 3x² + -7 in [0,10/3])"
            assert str(evaluate(f"(3/5+2*sqrt(7/3))^{e}")) == want, e
        before = large_pages_kib()
        start = time.perf_counter()
        x = evaluate("(sqrt(6.19)-5)^3000000")
        y = evaluate("(322/33^0.05)^23520998")
        signs = x.sign(), y.sign(), float(y)
        try:
            evaluate("9*(0/((8^((5/11)))^45080798))")
        except MemoryError as error:
            refused = str(error)
        took = time.perf_counter() - start
        del x, y
        print(took, before, large_pages_kib(), signs, refused, sep="|")
    """
    root = os.path.dirname(os.path.dirname(os.path.abspath(sys.modules[evaluate.__module__].__file__)))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=600, env=dict(os.environ, PYTHONPATH=root), cwd=root)
    assert done.returncode == 0, done.stderr
    took, before, after, signs, refused = done.stdout.strip().split("|")
    assert int(after) <= int(before)
    assert signs == "(1, 1, inf)"
    assert refused == "a product of 307369066 bits or more exceeds the limit of 268435456 bits of an integer"
    assert float(took) < optional.seconds(8)
